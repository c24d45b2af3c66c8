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

// Runs the zelvar binary with the arguments in the folder, stdin from /dev/null, and waits.
CliResult RunCli(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

}  // namespace zelvar::test
