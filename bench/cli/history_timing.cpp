// Wall time of `zelvar history` on a cache whose history holds 1,000,000 entries (1,000 devices,
// 1,000 entries each), each run as its own process, output to /dev/null: one device's entries
// (--serial SN --limit 0; goal under 50 ms) and 100,000 entries as CSV (--limit 100000 --csv;
// goal under 1 s). Each is run five times and the best run counts (the machine is shared; the
// median is printed too). Exits with 1 when a run failed or missed its goal.
//   bench_cli_history [ENTRIES [FOLDER]]
// With FOLDER the cache is made there and kept; a cache already there is used as it is.
#include <sqlite3.h>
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
#include "devices/DeviceCache.h"
#include "devices/DeviceHistory.h"

namespace {

constexpr int kRuns = 5;

bool Measure(const char* what, const std::filesystem::path& folder,
             const std::vector<std::string>& arguments, double goal) {
    std::vector<double> runs;
    std::vector<double> cpu;
    for (int i = 0; i < kRuns; ++i) {
        const Timing timing = TimeRun(folder, arguments);
        if (timing.wall < 0) {
            std::printf("%-40s FAILED\n", what);
            return false;
        }
        runs.push_back(timing.wall);
        cpu.push_back(timing.cpu);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(cpu.begin(), cpu.end());
    const bool met = runs.front() <= goal;
    std::printf("%-40s best %7.1f ms  median %7.1f ms  (CPU best %6.1f ms)  goal %6.0f ms  %s\n",
                what, runs.front() * 1000, runs[kRuns / 2] * 1000, cpu.front() * 1000, goal * 1000,
                met ? "ok" : "MISSED");
    return met;
}

// The entries as the programs write them: power runs over 1,000 devices, a minute apart.
bool Fill(const std::string& path, int total) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const zelvar::HistoryAuthor author = zelvar::HistoryAuthor::ThisProcess("zelvar", "1.01.1001");
    std::vector<zelvar::HistoryEntry> chunk;
    for (int i = 0; i < total; ++i) {
        zelvar::HistoryEntry entry = author.Entry(zelvar::HistoryAction::kPowerOff);
        const int device = i % 1000;
        entry.timeMs = now - int64_t(total - i) * 60;
        entry.sn = "SN" + std::to_string(10000000 + device);
        entry.ip = "10.0." + std::to_string(device / 250) + "." + std::to_string(device % 250 + 1);
        entry.outcome = i % 7 == 0 ? "failed" : "ok";
        entry.reason = i % 7 == 0 ? "no-answer" : "ok";
        entry.durationMs = i % 97;
        chunk.push_back(std::move(entry));
        if (chunk.size() == 10000 || i + 1 == total) {
            if (!zelvar::WriteHistory(db, chunk, {})) return false;
            chunk.clear();
        }
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(db);
    const std::chrono::duration<double> filled = std::chrono::steady_clock::now() - start;
    std::printf("history of %d entries written in %.1f s\n", total, filled.count());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const bool keep = argc > 2;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelvar-bench-history-XXXXXX").string();
    if (keep) {
        pattern = argv[2];
        std::filesystem::create_directories(pattern);
    } else if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const std::string path = (folder / "cache.db").string();
    const bool reuse = keep && std::filesystem::exists(path);
    zelvar::DeviceMap none;
    if (!zelvar::DeviceCache(path).Load(none)) return 1;
    if (!reuse && !Fill(path, total)) return 1;

    bool met = true;
    met &= Measure("history --serial SN10000500 --limit 0", folder,
                   {"history", "--serial", "SN10000500", "--limit", "0"}, 0.050);
    met &= Measure("history --limit 100000 --csv", folder,
                   {"history", "--limit", "100000", "--csv"}, 1.0);
    met &= Measure("history --limit 100000 --json", folder,
                   {"--json", "history", "--limit", "100000"}, 1.0);
    if (!keep) std::filesystem::remove_all(folder);
    return met ? 0 : 1;
}
