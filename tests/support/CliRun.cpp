/*
 * Starts the command-line program in a child process with chosen streams, input and environment,
 * then gathers how it ended and what it wrote. The constructor prepares the descriptors and
 * argument arrays, forks, and lets the child connect its streams before execve. Piped input comes
 * from a second child, the feeder. Wait drains the terminal first, then reaps both children, reads
 * the output files and removes them. A failure before the fork is kept in m_startError and comes
 * back as the result's err.
 */
#include "tests/support/CliRun.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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
        // Without raw mode the terminal would turn each line feed into a carriage return and a
        // line feed.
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
    // Runs in the child between fork and execve. dup2 puts the opened file onto `fd`, and such a
    // copy stays open across execve.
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
            // EBADF means the descriptor was closed already, which is the state asked for.
            return close(fd) == 0 || errno == EBADF;
        case CliSetup::Stream::Replace:
        case CliSetup::Stream::Append: {
            const int flags = stream == CliSetup::Stream::Append ? O_APPEND : O_TRUNC;
            const int opened = open(file.c_str(), O_WRONLY | O_CREAT | flags, 0600);
            return opened >= 0 && dup2(opened, fd) == fd;
        }
        case CliSetup::Stream::ClosedPipe: {
            int ends[2] = {-1, -1};
            // With the read end gone, a write raises SIGPIPE, or fails with EPIPE when the signal
            // is ignored.
            return pipe(ends) == 0 && close(ends[0]) == 0 && dup2(ends[1], fd) == fd;
        }
    }
    return false;
}

// The environment of the run: the test's own with the setup's changes.
std::vector<std::string> RunEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const std::string& change : changes) {
        // Without '=' find gives npos and substr keeps the whole text, so "NAME=1" and "NAME" both
        // give "NAME".
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(entries, [&](const std::string& entry) {
            // The '=' is part of the comparison, so a change to "PATH" leaves "PATHS=x" alone.
            // Erasing before adding also makes the last of several changes to one name win.
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// The pointers reach into `texts`, which must stay alive and unchanged while they are used. The
// closing null is what execve takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs side by side, in one folder too, each have files of their own.
std::filesystem::path OutputFile(const std::filesystem::path& folder, const char* suffix) {
    // Every call takes a new number: for folder /tmp/a and process 120 the first run gets
    // /tmp/a.120.0.out and /tmp/a.120.1.err. The files lie beside the folder, so they do not show
    // up among its contents.
    static std::atomic<unsigned> runs{0};
    return folder.string() + "." + std::to_string(getpid()) + "." + std::to_string(runs++) + suffix;
}

}  // namespace

CliProcess::CliProcess(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const CliSetup& setup)
    : m_setup(setup), m_outFile(OutputFile(folder, ".out")), m_errFile(OutputFile(folder, ".err")) {
    Terminal terminal;
    const bool wantsTerminal =
        setup.out == CliSetup::Stream::Terminal || setup.err == CliSetup::Stream::Terminal;
    if (wantsTerminal && !terminal.Open()) {
        m_startError = "no pseudo-terminal";
        return;
    }
    int input[2] = {-1, -1};
    // Close-on-exec keeps stray pipe ends out of the run. If it inherited the write end, it would
    // never see the end of its own input.
    if (setup.input == CliSetup::Input::Pipe && pipe2(input, O_CLOEXEC) != 0) {
        m_startError = "no pipe";
        return;
    }
    // Everything the child needs is made before it is forked: the test may run threads.
    std::vector<std::string> environment = RunEnvironment(setup.environment);
    std::vector<char*> envp = Pointers(environment);
    std::vector<std::string> words = {ZELVAR_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = Pointers(words);
    const std::string inputFile = setup.inputFile.string();
    const bool ownOutFile =
        setup.out == CliSetup::Stream::Replace || setup.out == CliSetup::Stream::Append;
    // With the setup's own file, m_outFile is never created, so Wait reads an empty out.
    const std::filesystem::path outFile = ownOutFile ? setup.outFile : m_outFile;

    m_child = fork();
    if (m_child == 0) {
        const int null = open("/dev/null", O_RDONLY);
        // Exit code 126 stands for a failed preparation and 127 for a failed execve, so a test can
        // tell them from the program's own codes.
        if (null < 0 || dup2(null, 0) != 0) _exit(126);
        int source = -1;
        if (setup.input == CliSetup::Input::File) source = open(inputFile.c_str(), O_RDONLY);
        if (setup.input == CliSetup::Input::Pipe) source = input[0];
        // dup2 onto itself would keep close-on-exec.
        if (source == setup.inputFd && fcntl(source, F_SETFD, 0) != 0) _exit(126);
        if (source >= 0 && dup2(source, setup.inputFd) != setup.inputFd) _exit(126);
        // An input file that cannot be opened ends the run here instead of letting it go on with
        // /dev/null.
        if (setup.input != CliSetup::Input::Null && source < 0) _exit(126);
        // The input was opened before this chdir and the output comes after it, so a relative
        // inputFile counts from the test's directory and a relative outFile from the run's folder.
        if (chdir(folder.c_str()) != 0 || !Connect(setup.err, 2, m_errFile, terminal) ||
            !Connect(setup.out, 1, outFile, terminal)) {
            _exit(126);
        }
        // An ignored signal stays ignored across execve, unlike a handler, which would be reset.
        if (setup.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
        if (wantsTerminal) {
            close(terminal.master);
            close(terminal.slave);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (setup.input == CliSetup::Input::Pipe) {
        // Closed before the feeder is forked, so that only the run holds a read end. When the run
        // ends early, the feeder's write then fails instead of blocking forever.
        close(input[0]);
        if (m_child > 0) {
            // Its own process fills the pipe, so that a run that stops reading stops nobody.
            m_feeder = fork();
            if (m_feeder == 0) {
                const std::string& bytes = m_setup.inputBytes;
                for (std::size_t at = 0; at < bytes.size();) {
                    const ssize_t n = write(input[1], bytes.data() + at, bytes.size() - at);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) _exit(1);
                    // A write may take only part: after 4096 of 10000 bytes the next one starts at
                    // 4096 with 5904 left.
                    at += static_cast<std::size_t>(n);
                }
                // _exit skips the exit handlers and buffered output that the feeder copied from
                // the test process.
                _exit(0);
            }
        }
        // The run sees the end of its input only when every write end is closed, this one
        // included.
        close(input[1]);
    }
    if (wantsTerminal) {
        // While this process held the far end, Drain would never get its EIO and would wait
        // forever.
        close(terminal.slave);
        m_terminal = terminal.master;
    }
}

CliProcess::~CliProcess() {
    // The run is not signalled, so destruction blocks until it ends by itself.
    if (!m_waited) Wait();
}

// Call it once: the output files are gone afterwards.
CliResult CliProcess::Wait() {
    m_waited = true;
    CliResult result;
    if (!m_startError.empty()) {
        result.err = m_startError;
        return result;
    }
    std::string onTerminal;
    if (m_terminal >= 0) {
        // Read before waitpid, because a terminal buffers little and a run with more to say would
        // block on a full one and never exit.
        onTerminal = Drain(m_terminal);
        close(m_terminal);
        m_terminal = -1;
    }
    int status = 0;
    if (m_child > 0 && waitpid(m_child, &status, 0) == m_child) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    if (m_feeder > 0) waitpid(m_feeder, nullptr, 0);
    // With both streams on the terminal, out and err hold the same text, interleaved as it was
    // written.
    result.out = m_setup.out == CliSetup::Stream::Terminal ? onTerminal : Slurp(m_outFile);
    result.err = m_setup.err == CliSetup::Stream::Terminal ? onTerminal : Slurp(m_errFile);
    std::filesystem::remove(m_outFile);
    std::filesystem::remove(m_errFile);
    return result;
}

CliResult RunCli(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const CliSetup& setup) {
    return CliProcess(folder, arguments, setup).Wait();
}

}  // namespace zelvar::test
