#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvar::test {

// What one run of the zelvar binary gave.
struct CliResult {
    int exitCode = -1;
    int signal = 0;  // the signal that ended the run, else 0
    std::string out;
    std::string err;
};

// Where the run's stdout and stderr go, what it reads, and what it finds in its environment.
struct CliSetup {
    enum class Stream {
        File,      // a file, read back into the result
        Terminal,  // a pseudo-terminal, read back into the result
        Full,      // /dev/full: every write fails with ENOSPC (stdout only)
        Closed,    // no file descriptor at all (stdout only)
        // stdout only, on `outFile` as a shell opens it: `>` and `>>`; the result's out is empty.
        Replace,
        Append,
        ClosedPipe,  // a pipe whose read end is closed before the run starts (stdout only)
    };
    Stream out = Stream::File;
    Stream err = Stream::File;
    std::filesystem::path outFile{};
    // Starts the run with SIGPIPE ignored, as some parents (services, some languages) do.
    bool ignoreSigpipe = false;
    // "NAME=value" set, "NAME" removed, over the test's own environment.
    std::vector<std::string> environment;

    enum class Input {
        Null,  // /dev/null
        File,  // inputFile, opened for reading
        Pipe,  // a pipe that another process fills with inputBytes and closes
    };
    Input input = Input::Null;
    std::filesystem::path inputFile{};
    std::string inputBytes{};
    // The descriptor the run finds its input on: 0 is stdin; another one leaves stdin /dev/null.
    int inputFd = 0;
};

// One run of the zelvar binary in the folder, started at once; the test may act on it (signal
// it, talk to it) before it waits for it. Runs may go on side by side, in one folder too.
class CliProcess {
public:
    CliProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
               const CliSetup& setup = {});
    // Waits for a run not yet waited for.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return m_child; }
    // Waits for the end of the run; exitCode stays -1 when it did not exit by itself (a signal).
    CliResult Wait();

private:
    CliSetup m_setup;
    std::filesystem::path m_outFile;
    std::filesystem::path m_errFile;
    pid_t m_child = -1;
    pid_t m_feeder = -1;
    int m_terminal = -1;
    bool m_waited = false;
    std::string m_startError;
};

// Runs the zelvar binary with the arguments in the folder, stdin from /dev/null (unless the setup
// says otherwise), and waits.
CliResult RunCli(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const CliSetup& setup = {});

}  // namespace zelvar::test
