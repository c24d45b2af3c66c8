#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvar::test {

// What one run of the zelvar binary gave.
struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Where the run's stdout and stderr go, and what it finds in its environment.
struct CliSetup {
    enum class Stream {
        File,      // a file, read back into the result
        Terminal,  // a pseudo-terminal, read back into the result
        Full,      // /dev/full: every write fails with ENOSPC (stdout only)
        Closed,    // no file descriptor at all (stdout only)
    };
    Stream out = Stream::File;
    Stream err = Stream::File;
    // "NAME=value" set, "NAME" removed, over the test's own environment.
    std::vector<std::string> environment;
};

// Runs the zelvar binary with the arguments in the folder, stdin from /dev/null, and waits.
CliResult RunCli(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const CliSetup& setup = {});

}  // namespace zelvar::test
