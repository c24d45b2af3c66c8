// Wall time and peak memory of `zelvar` commands on a cache of many devices (1,000,000 unless
// given), each run as its own process, output to /dev/null: the one-device commands (show, add,
// tag, delete; goal under 50 ms and 30 MB each), list --json and export (under 5 s and 100 MB),
// import of as many new rows and its dry run (under 15 s and 200 MB), and the bash completion's
// serial numbers (complete-serial, under 100 ms each: a Tab must not be felt). Exits with 1 when a
// command failed or missed its goal. `bench_cli_timing COUNT complete` times the completion only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TimedCliRun.h"
#include "common/Utf.h"
#include "devices/DeviceCache.h"

namespace {

struct Goal {
    double seconds;
    double megabytes;
};
constexpr Goal kOneDevice{0.050, 30};
constexpr Goal kWholeCache{5, 100};
constexpr Goal kImport{15, 200};
constexpr Goal kCompletion{0.100, 50};

}  // namespace

zelvar::DeviceInfo Device(int i) {
    zelvar::DeviceInfo device;
    device.sn = zelvar::FromUtf8("SN" + std::to_string(10000000 + i));
    device.ip = zelvar::FromUtf8("10." + std::to_string(i / 62500 % 250) + "." +
                                 std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1));
    device.manufacturer = u"Zelvar";
    device.model = u"ZX-200";
    device.agentVersion = u"2.4.1";
    device.tags = i % 3 == 0 ? u"lab;rack3;" : u"";
    device.lastActivity = i % 2 == 0 ? u"2025-06-01 12:34:56" : u"";
    return device;
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const bool completionOnly = argc > 2 && std::string(argv[2]) == "complete";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zelvar-cli-timing-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "empty");

    const zelvar::DeviceCache cache((folder / "cache.db").string());
    constexpr int kChunk = 50000;
    for (int first = 0; first < count; first += kChunk) {
        std::vector<zelvar::DeviceInfo> devices;
        for (int i = first; i < std::min(count, first + kChunk); ++i) devices.push_back(Device(i));
        if (!cache.StoreBatch(devices)) {
            std::fprintf(stderr, "could not fill the cache in %s\n", folder.c_str());
            return 1;
        }
    }
    cache.FoldLog();
    const std::string csv = (folder / "devices.csv").string();
    const std::string middle = "SN" + std::to_string(10000000 + count / 2);
    std::printf("%d devices\n", count);
    int missed = 0;
    const auto print = [&missed](const char* what, Timing timing, Goal goal) {
        const double megabytes = static_cast<double>(timing.peakKb) / 1024.0;
        const bool met =
            timing.wall >= 0 && timing.wall <= goal.seconds && megabytes <= goal.megabytes;
        if (!met) ++missed;
        std::printf("%-22s %8.3f s wall, %7.3f s processor, %7.1f MB peak (goal: %g s, %g MB)%s\n",
                    what, timing.wall, timing.cpu, megabytes, goal.seconds, goal.megabytes,
                    met               ? ""
                    : timing.wall < 0 ? "  FAILED"
                                      : "  MISSED");
    };
    int runs = 0;
    // The starts of all serials, of all again, of 1,000, of ten; one serial; none. The first three
    // give where the matches part, each a few look-ups on the key.
    for (const std::string& prefix :
         {std::string(), std::string("SN1"), std::string("SN10000"),
          middle.substr(0, middle.size() - 1), middle, std::string("NONE")}) {
        const std::string what = "complete-serial '" + prefix + "'";
        print(what.c_str(), TimeRun(folder, {"complete-serial", "--", prefix}, "/dev/null"),
              kCompletion);
        ++runs;
    }
    if (completionOnly) {
        std::filesystem::remove_all(folder);
        if (missed > 0) std::printf("%d of %d commands missed their goal\n", missed, runs);
        return missed > 0 ? 1 : 0;
    }
    print("show", TimeRun(folder, {"show", middle}, "/dev/null"), kOneDevice);
    print("add", TimeRun(folder, {"add", "NEW0001", "10.9.9.9"}, "/dev/null"), kOneDevice);
    print("tag", TimeRun(folder, {"tag", middle, "bench;"}, "/dev/null"), kOneDevice);
    print("delete", TimeRun(folder, {"delete", "NEW0001"}, "/dev/null"), kOneDevice);
    print("list --json", TimeRun(folder, {"list", "--json"}, "/dev/null"), kWholeCache);
    print("list --json rack3", TimeRun(folder, {"list", "--json", "rack3"}, "/dev/null"),
          kWholeCache);
    print("export (csv)", TimeRun(folder, {"export"}, csv.c_str()), kWholeCache);
    print("import --dry-run", TimeRun(folder / "empty", {"import", csv, "--dry-run"}, "/dev/null"),
          kImport);
    print("import (all new)", TimeRun(folder / "empty", {"import", csv}, "/dev/null"), kImport);
    print("import (all replaced)", TimeRun(folder, {"import", csv}, "/dev/null"), kImport);
    std::filesystem::remove_all(folder);
    if (missed > 0) std::printf("%d of %d commands missed their goal\n", missed, runs + 10);
    return missed > 0 ? 1 : 0;
}
