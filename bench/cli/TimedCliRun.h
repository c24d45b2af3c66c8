#pragma once
// One run of the real zelvar binary as its own process, timed from fork to exit. Needs
// ZELVAR_CLI_PATH (the zelvar the benchmark was built with).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct Timing {
    double wall = -1;  // seconds; negative when the program failed
    double cpu = 0;    // user + system seconds
    long peakKb = 0;   // largest resident set
};

// Runs zelvar with `arguments` in `folder`, its standard output into `outputFile` (opened before
// the change of folder). The machine is shared: the processor time is the steadier figure, the
// wall time the promise.
inline Timing TimeRun(const std::filesystem::path& folder, std::vector<std::string> arguments,
                      const char* outputFile = "/dev/null") {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(out, 1);
        std::string program = ZELVAR_CLI_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Timing timing;
    timing.wall = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1.0;
    timing.peakKb = usage.ru_maxrss;
    timing.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return timing;
}
