// A power run over 1,000 devices answered by one zelvar-agent process on loopback, through the
// real libzvbsdk, a host that hands every call to a "UI thread" and waits for it (as the window
// does), and a real cache.db. Prints the time of each run and the shares of the library calls and
// of the host calls. Run only inside scripts/netns-run.sh; with --log, every power result is
// logged to a sink that counts the lines (the cost of the log when it is on). Goals: the median
// run under 3 s, and a call to a silent device ended by the library's limit plus 10 %; exits with
// 1 when one is missed or a device was not done.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QueuedHost.h"
#include "bench/CountingLogSink.h"
#include "common/Utf.h"
#include "power/PowerRunner.h"
#include "power/ZvbsdkPowerCall.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNetwork.h"
#include "zvbsdk/zvbsdk.h"

namespace {

using namespace zelvar;
using zelvar::test::QueuedHost;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 1000;
constexpr int kRuns = 5;
constexpr double kMedianGoalMs = 3000;
constexpr double kSilentGoalMs = ZVB_TIME_LIMIT_MS * 1.1;

// Device i (0-based) of the agent sits at 127.0.10.1 + i.
std::string DeviceAddress(int i) {
    const int host = 10 * 256 + 1 + i;
    return "127.0." + std::to_string(host / 256) + "." + std::to_string(host % 256);
}

std::u16string DeviceSerial(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "P%04d", i + 1);
    return FromUtf8(text);
}

// CPU time of this process (the workers, the host and the cache writer; not the agent).
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork("bench_power_run");
    }
    test::AgentProcess agent(
        {"--prefix", "P", "--count", std::to_string(kDevices), "--address", "127.0.10.1"});
    if (!agent.Start()) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    bench::CountingLogSink sink;
    const bool logOn = bench::LogRequested(argc, argv);
    if (logOn) InstallLogSink(&sink);
    char folderTemplate[] = "/tmp/zelvar-power-bench-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::filesystem::path folder = folderTemplate;

    int exitCode = 0;
    {
        const Settings settings = Settings::FromEnvironment();
        const DeviceCache cache((folder / "cache.db").string());
        SharedDeviceMap devices;
        std::vector<std::u16string> serials;
        {
            DeviceMap loaded;
            cache.Load(loaded);
        }
        devices.With([&](DeviceMap& map) {
            for (int i = 0; i < kDevices; ++i) {
                DeviceInfo record;
                record.sn = DeviceSerial(i);
                record.ip = FromUtf8(DeviceAddress(i));
                record.agentVersion = u"2.0.1";
                record.model = u"ZV-100";
                map.Assign(record);
                serials.push_back(record.sn);
            }
        });

        std::atomic<long> libraryNs{0};
        const PowerLibraryCall library = ZvbsdkPowerCall(Settings::FromEnvironment());
        const PowerLibraryCall timedLibrary = [&](const char* address, int action, int* status,
                                                  char* message, int size, const char* credential,
                                                  PowerLibraryDetail* detail) {
            const auto start = Clock::now();
            const int result = library(address, action, status, message, size, credential, detail);
            libraryNs += std::chrono::nanoseconds(Clock::now() - start).count();
            return result;
        };

        const PowerAction actions[] = {PowerAction::Off, PowerAction::Switch, PowerAction::Reset};
        std::vector<double> totals;
        for (int run = 0; run < kRuns; ++run) {
            QueuedHost host;
            CacheWriter writes(cache);
            PowerRunner runner(devices, writes, host, timedLibrary, settings);
            libraryNs = 0;
            const double cpuStart = CpuMs();
            const auto start = Clock::now();
            if (!runner.StartCommand(actions[run % 3], serials)) return 1;
            host.ProcessUntil([&] { return !runner.IsRunning(); });
            runner.Wait();
            writes.WaitIdle();  // the run's cache writes count
            const auto total = Clock::now() - start;
            const double cpu = CpuMs() - cpuStart;

            const int done = static_cast<int>(kDevices - NotDoneSerials(runner.Job()).size());
            const double library = libraryNs.load() / 1e6;
            const double hostMs = Ms(host.WorkerTimeInCalls());
            std::printf(
                "run %d (%-6s): %8.1f ms total, CPU %6.1f ms | library %7.1f ms (%4.1f%%) | "
                "host %6.1f ms (%4.1f%%, %ld calls) | cache and rest %6.1f ms | %d/%d done, "
                "%zu cells | %s\n",
                run + 1, ToUtf8(WordsOf(actions[run % 3]).caption).c_str(), Ms(total), cpu, library,
                100.0 * library / Ms(total), hostMs, 100.0 * hostMs / Ms(total), host.Calls(),
                Ms(total) - library - hostMs, done, kDevices, host.CellCount(),
                ToUtf8(host.StatusText()).c_str());
            totals.push_back(Ms(total));
            if (done != kDevices) exitCode = 1;
        }
        std::sort(totals.begin(), totals.end());
        const double median = totals[totals.size() / 2];
        std::printf("median of %d runs over %d devices: %.1f ms (goal: under %.0f ms%s), log %s\n",
                    kRuns, kDevices, median, kMedianGoalMs,
                    median < kMedianGoalMs ? "" : ", MISSED", logOn ? "on" : "off");
        if (median >= kMedianGoalMs) exitCode = 1;
        if (logOn) std::printf("log: %ld lines, %ld bytes\n", sink.Lines(), sink.Bytes());

        // One call to a device that never answers: bounded by the library's time limit.
        test::AgentProcess silent(
            {"--serial", "MUTE", "--address", "127.0.20.1", "--power-silent"});
        if (silent.Start()) {
            int status = 0;
            char message[kPowerMessageBufferSize];
            const auto start = Clock::now();
            const int result =
                zvb_power_control_send_command("127.0.20.1", 1, &status, message, sizeof message,
                                               settings.powerCredentialV2.c_str());
            const double took = Ms(Clock::now() - start);
            const bool met = result == ZVB_ERROR_TIMEOUT && took <= kSilentGoalMs;
            std::printf("silent device: result %d after %.1f ms (limit %d ms, +10%% = %.0f ms)%s\n",
                        result, took, ZVB_TIME_LIMIT_MS, kSilentGoalMs, met ? "" : ", MISSED");
            if (!met) exitCode = 1;
        } else {
            std::fprintf(stderr, "the silent agent did not start\n");
            exitCode = 1;
        }
    }
    InstallLogSink(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return exitCode;
}
