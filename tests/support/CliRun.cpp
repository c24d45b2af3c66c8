#include "tests/support/CliRun.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zelvar::test {

namespace {

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A pseudo-terminal whose far end the child writes to; raw, so that the text comes back as
// written.
struct Terminal {
    int master = -1;
    int slave = -1;
    bool Open() {
        termios raw{};
        cfmakeraw(&raw);
        return openpty(&master, &slave, nullptr, &raw, nullptr) == 0;
    }
};

// Everything the terminal gets until the child's end of it is closed.
std::string Drain(int master) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return text;  // EIO once no process holds the other end
        }
    }
}

// Opens the child's end of a stream on `fd`; false when it cannot.
bool Connect(CliSetup::Stream stream, int fd, const std::filesystem::path& file,
             const Terminal& terminal) {
    switch (stream) {
        case CliSetup::Stream::File: {
            const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            return opened >= 0 && dup2(opened, fd) == fd;
        }
        case CliSetup::Stream::Terminal:
            return dup2(terminal.slave, fd) == fd;
        case CliSetup::Stream::Full: {
            const int opened = open("/dev/full", O_WRONLY);
            return opened >= 0 && dup2(opened, fd) == fd;
        }
        case CliSetup::Stream::Closed:
            return close(fd) == 0 || errno == EBADF;
    }
    return false;
}

}  // namespace

CliResult RunCli(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const CliSetup& setup) {
    // Output goes to files beside the folder, so a large output cannot fill a pipe.
    const std::filesystem::path outFile = folder.string() + ".out";
    const std::filesystem::path errFile = folder.string() + ".err";
    Terminal terminal;
    const bool wantsTerminal =
        setup.out == CliSetup::Stream::Terminal || setup.err == CliSetup::Stream::Terminal;
    CliResult result;
    if (wantsTerminal && !terminal.Open()) {
        result.err = "no pseudo-terminal";
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& entry : setup.environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                unsetenv(entry.c_str());
            } else {
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) != 0 || chdir(folder.c_str()) != 0 ||
            !Connect(setup.err, 2, errFile, terminal) ||
            !Connect(setup.out, 1, outFile, terminal)) {
            _exit(126);
        }
        if (wantsTerminal) {
            close(terminal.master);
            close(terminal.slave);
        }
        std::vector<char*> argv;
        std::string program = ZELVAR_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string onTerminal;
    if (wantsTerminal) {
        close(terminal.slave);
        onTerminal = Drain(terminal.master);
        close(terminal.master);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = setup.out == CliSetup::Stream::Terminal ? onTerminal : Slurp(outFile);
    result.err = setup.err == CliSetup::Stream::Terminal ? onTerminal : Slurp(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

}  // namespace zelvar::test
