// What the history costs a power run: 1,000 devices answered by one zelvar-agent process on
// loopback, through the real libzvbsdk and a real cache.db, with the history off and on, side by
// side (runs interleave, so both meet the same load): the window's run (one device after another,
// every write through the cache writer, until the writer is idle) and zelvar's run (256 in
// flight, the times and entries in one transaction at the end). Goal for each: the median run
// with history at most 5 % or 50 ms longer than without (whichever allows more); exits with 1
// when one is missed or a device was not done. Run only inside scripts/netns-run.sh.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QueuedHost.h"
#include "cli/PowerBatchRun.h"
#include "common/Utf.h"
#include "devices/DeviceHistory.h"
#include "power/PowerRunner.h"
#include "power/ZvbsdkPowerCall.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace zelvar;
using zelvar::test::QueuedHost;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 1000;
constexpr int kRuns = 8;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<DeviceInfo> Devices() {
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < kDevices; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "P%04d", i + 1);
        const int host = 10 * 256 + 1 + i;
        DeviceInfo record;
        record.sn = FromUtf8(serial);
        record.ip =
            FromUtf8("127.0." + std::to_string(host / 256) + "." + std::to_string(host % 256));
        record.agentVersion = u"2.0.1";
        record.model = u"ZV-100";
        devices.push_back(record);
    }
    return devices;
}

bool Compare(const char* what, const std::vector<double>& off, const std::vector<double>& on) {
    const double without = Median(off);
    const double with = Median(on);
    const double allowed = std::max(without * 0.05, 50.0);
    const bool met = with - without <= allowed;
    std::printf(
        "%-8s median without history %8.1f ms, with %8.1f ms: %+7.1f ms (%+5.1f%%), "
        "allowed %+6.1f ms%s\n",
        what, without, with, with - without, 100.0 * (with - without) / without, allowed,
        met ? "" : ", MISSED");
    return met;
}

}  // namespace

int main() {
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork("bench_power_history");
    }
    test::AgentProcess agent(
        {"--prefix", "P", "--count", std::to_string(kDevices), "--address", "127.0.10.1"});
    if (!agent.Start()) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/zelvar-history-bench-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::filesystem::path folder = folderTemplate;
    const HistoryAuthor author = HistoryAuthor::ThisProcess("bench", "1");

    int exitCode = 0;
    {
        const Settings settings = Settings::FromEnvironment();
        const DeviceCache cache((folder / "cache.db").string());
        const std::vector<DeviceInfo> records = Devices();
        if (!cache.StoreBatch(records)) return 1;
        SharedDeviceMap devices;
        std::vector<std::u16string> serials;
        devices.With([&](DeviceMap& map) {
            for (const DeviceInfo& record : records) {
                map.Assign(record);
                serials.push_back(record.sn);
            }
        });
        const PowerLibraryCall library = ZvbsdkPowerCall(settings);

        std::vector<double> windowOff, windowOn, cliOff, cliOn;
        for (int run = 0; run < 2 * kRuns; ++run) {
            // Off, on, on, off, ...: each goes first as often as the other.
            const bool history = run % 4 == 1 || run % 4 == 2;
            {
                QueuedHost host;
                CacheWriter writes(cache);
                if (history) writes.SetAuthor(author);
                PowerRunner runner(devices, writes, host, library, settings);
                const auto start = Clock::now();
                if (!runner.StartCommand(PowerAction::Off, serials)) return 1;
                host.ProcessUntil([&] { return !runner.IsRunning(); });
                runner.Wait();
                writes.WaitIdle();
                (history ? windowOn : windowOff).push_back(Ms(Clock::now() - start));
                if (!NotDoneSerials(runner.Job()).empty()) exitCode = 1;
            }
            {
                const cli::PowerBatchRun parallel(cache, ZvbsdkPowerBatch(settings), 256,
                                                  history ? &author : nullptr);
                const auto start = Clock::now();
                const std::vector<cli::PowerOutcome> outcomes =
                    parallel.Run(PowerAction::Off, records);
                (history ? cliOn : cliOff).push_back(Ms(Clock::now() - start));
                for (const cli::PowerOutcome& outcome : outcomes) {
                    if (!outcome.result.success || !outcome.stored || !outcome.recorded) {
                        exitCode = 1;
                    }
                }
            }
        }
        std::vector<HistoryEntry> entries;
        ReadHistory(cache.Path(), {}, [&](const HistoryEntry& entry) {
            entries.push_back(entry);
            return true;
        });
        std::printf("%zu history entries written (expected %d)\n", entries.size(),
                    2 * kRuns * kDevices);
        if (entries.size() != static_cast<size_t>(2 * kRuns * kDevices)) exitCode = 1;
        if (!Compare("window", windowOff, windowOn)) exitCode = 1;
        if (!Compare("zelvar", cliOff, cliOn)) exitCode = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return exitCode;
}
