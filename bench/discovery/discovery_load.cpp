// Load figures of the discovery worker, measured against a real zelvar-agent. Run it only inside
// the private network namespace:
//   scripts/netns-run.sh -- build/bench/discovery/bench_discovery_load [agents] [--log]
// With --log the scan reports go to a sink that counts the lines (the cost of the log when on).
// 1. Debug mode (limit 999): N simulated agents answer one request in a single burst; all must be
//    read and stored within the ten-second window, none lost to a full socket buffer.
// 2. The worker's CPU time over an idle ten-second window (no agent answers).
// 3. How long Stop() takes in the middle of a window.
// Exits with 1 when the burst was not all read and stored within the window.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/CountingLogSink.h"
#include "common/Settings.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "discovery/DiscoveryWorker.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class EndOfScan : public zelvar::IDiscoveryHost {
public:
    void RecordStored(const zelvar::DeviceInfo&) override {}
    void ScanFinished(const zelvar::ScanReport&) override {
        std::lock_guard lock(m_mutex);
        ++m_scans;
        m_ended = Clock::now();
        m_changed.notify_all();
    }
    Clock::time_point WaitForScans(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_scans >= count; });
        return m_ended;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_scans = 0;
    Clock::time_point m_ended;
};

}  // namespace

int main(int argc, char** argv) {
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork("bench_discovery_load");
    }
    const bool logOn = zelvar::bench::LogRequested(argc, argv);
    const int agents = argc > 1 && std::strcmp(argv[1], "--log") != 0 ? std::atoi(argv[1]) : 999;
    zelvar::bench::CountingLogSink sink;
    if (logOn) zelvar::InstallLogSink(&sink);
    const zelvar::Settings settings = zelvar::Settings::FromEnvironment();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zelvar-discovery-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    zelvar::DeviceCache cache((dir / "cache.db").string());
    zelvar::DeviceMap ignored;
    cache.Load(ignored);
    zelvar::SharedDeviceMap devices;
    EndOfScan host;
    zelvar::DiscoveryOptions options;
    options.localAddresses = {u"127.0.0.1"};
    options.key = settings.discoveryKey;
    options.iv = settings.discoveryIv;
    options.port = settings.discoveryPort;
    options.answerLimit = 999;
    zelvar::CacheWriter writes(cache);
    zelvar::DiscoveryWorker worker(devices, writes, host, options);

    // 1. The burst.
    zelvar::test::AgentProcess agent({"--prefix", "L", "--count", std::to_string(agents),
                                      "--address", "127.0.10.1", "--port",
                                      std::to_string(settings.discoveryPort)});
    if (!agent.Start()) {
        std::fprintf(stderr, "zelvar-agent did not start\n");
        return 1;
    }
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    worker.RequestScan({});
    Clock::time_point allStored{};
    for (;;) {
        const std::size_t count =
            devices.With([](const zelvar::DeviceMap& m) { return m.Count(); });
        if (count >= static_cast<std::size_t>(std::min(agents, 999))) {
            allStored = Clock::now();
            break;
        }
        if (Clock::now() - start > 11s) break;
        std::this_thread::sleep_for(2ms);
    }
    const auto ended = host.WaitForScans(1);
    const double burstCpu = CpuSeconds() - cpuBefore;
    agent.Stop();
    writes.WaitIdle();
    zelvar::DeviceMap cached;
    cache.Load(cached);
    const std::size_t inMap = devices.With([](const zelvar::DeviceMap& m) { return m.Count(); });
    std::printf("burst: %d agents, limit 999: %zu in the map, %zu in the cache\n", agents, inMap,
                cached.Count());
    if (allStored != Clock::time_point{}) {
        std::printf("burst: all records stored %.0f ms after the request\n", Ms(allStored - start));
    } else {
        std::printf("burst: NOT all records stored within the window\n");
    }
    std::printf("burst: scan ended after %.0f ms; process CPU %.0f ms; log %s\n", Ms(ended - start),
                burstCpu * 1000, logOn ? "on" : "off");

    // 2. An idle window: nobody answers.
    devices.With([](zelvar::DeviceMap& m) { m.Clear(); });
    const double idleBefore = CpuSeconds();
    const auto idleStart = Clock::now();
    worker.RequestScan({});
    const auto idleEnd = host.WaitForScans(2);
    std::printf("idle: window of %.0f ms cost %.2f ms of CPU\n", Ms(idleEnd - idleStart),
                (CpuSeconds() - idleBefore) * 1000);

    // 3. Stop in the middle of a window.
    worker.RequestScan({});
    std::this_thread::sleep_for(3s);
    const auto stopStart = Clock::now();
    worker.Stop();
    std::printf("stop: Stop() mid-window returned after %.2f ms\n", Ms(Clock::now() - stopStart));

    if (logOn) std::printf("log: %ld lines, %ld bytes\n", sink.Lines(), sink.Bytes());
    zelvar::InstallLogSink(nullptr);
    std::filesystem::remove_all(dir);
    const bool burstStored = allStored != Clock::time_point{};
    return burstStored && inMap == static_cast<std::size_t>(std::min(agents, 999)) ? 0 : 1;
}
