// Wall time of `zelvar list --json`, `zelvar export` and `zelvar import` on a cache of many
// devices (100,000 unless given), each run as its own process, output to /dev/null. The goals:
// list --json and export under 1 s, import under 2 s.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"

namespace {

struct Timing {
    double wall = -1;  // negative when the program failed
    double cpu = 0;    // user + system
};

// The machine is shared: the processor time is the steadier figure, the wall time the promise.
Timing TimeRun(const std::filesystem::path& folder, std::vector<std::string> arguments,
               const char* outputFile) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        dup2(out, 1);
        std::string program = ZELVAR_CLI_PATH;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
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
    timing.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zelvar-cli-timing-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "empty");

    std::vector<zelvar::DeviceInfo> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        zelvar::DeviceInfo device;
        device.sn = zelvar::FromUtf8("SN" + std::to_string(1000000 + i));
        device.ip = zelvar::FromUtf8("10." + std::to_string(i / 65536 % 256) + "." +
                                     std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
        device.manufacturer = u"Zelvar";
        device.model = u"ZX-200";
        device.agentVersion = u"2.4.1";
        device.tags = i % 3 == 0 ? u"lab;rack3;" : u"";
        device.lastActivity = i % 2 == 0 ? u"2025-06-01 12:34:56" : u"";
        devices.push_back(std::move(device));
    }
    if (!zelvar::DeviceCache((folder / "cache.db").string()).StoreBatch(devices)) {
        std::fprintf(stderr, "could not fill the cache in %s\n", folder.c_str());
        return 1;
    }
    const std::string csv = (folder / "devices.csv").string();
    std::printf("%d devices\n", count);
    const auto print = [](const char* what, Timing timing) {
        std::printf("%-22s %.3f s wall, %.3f s processor\n", what, timing.wall, timing.cpu);
    };
    print("list --json", TimeRun(folder, {"list", "--json"}, "/dev/null"));
    print("export (csv)", TimeRun(folder, {"export"}, csv.c_str()));
    print("import (all new)", TimeRun(folder / "empty", {"import", csv}, "/dev/null"));
    print("import (all replaced)", TimeRun(folder, {"import", csv}, "/dev/null"));
    std::filesystem::remove_all(folder);
    return 0;
}
