// Power commands to many devices: libzvbsdk's batch call from one thread beside the thread-per-call
// way (N threads, each making one single call at a time), in one run over the same agents. Each
// scenario runs in a child process of its own, so that its peak memory is its own. Run it only
// inside the private network namespace:
//   scripts/netns-run.sh -- build/bench/zvbsdk/bench_zvbsdk_fanout [--large]
// 1. 1,000 devices of which 100 never answer (goal for the batch at 256 in flight: under 3.5 s).
// 2. 1,000 answering devices.
// 3. With --large: 10,000 devices of which 1,000 never answer, at 256, at 2,000 (goal: under
//    3.5 s) and with all in flight.
// Exits with 1 when a scenario's child failed, a device's result was not the one it gives, or the
// batch missed its goal.

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNetwork.h"
#include "zvbsdk/zvbsdk.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelvar::Settings;
using zelvar::test::AgentProcess;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Address i (from 0) of a range that starts at `first`, counting as the agent does.
std::string AddressAt(uint32_t first, int i) {
    const uint32_t a = first + static_cast<uint32_t>(i);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

constexpr uint32_t kAnsweringFirst = (127u << 24) | (1u << 16) | 1u;  // 127.1.0.1
constexpr uint32_t kSilentFirst = (127u << 24) | (2u << 16) | 1u;     // 127.2.0.1

std::size_t Entries(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count > 2 ? count - 2 : 0;  // without "." and ".."
}

struct Figures {
    int ok = 0;
    int failed = 0;
    std::size_t mostDescriptors = 0;
    std::size_t mostThreads = 0;
};

struct Scenario {
    std::string name;
    int answering;
    int silent;
    bool batch;  // else thread-per-call
    int inFlight;
    double goalMs = 0;  // 0: none
};

std::vector<std::string> Addresses(const Scenario& s) {
    std::vector<std::string> addresses;
    for (int i = 0; i < s.answering; ++i) addresses.push_back(AddressAt(kAnsweringFirst, i));
    for (int i = 0; i < s.silent; ++i) addresses.push_back(AddressAt(kSilentFirst, i));
    return addresses;
}

Figures RunBatch(const std::vector<std::string>& addresses, int inFlight) {
    const Settings settings = Settings::FromEnvironment();
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), 1, settings.powerCredentialV2.c_str()});
    }
    std::vector<zvb_power_outcome> outcomes(requests.size());
    zvb_options options;
    zvb_options_init(&options);
    options.discovery_key = settings.discoveryKey.c_str();
    options.discovery_iv = settings.discoveryIv.c_str();
    options.port = settings.discoveryPort;
    struct Progress {
        Figures figures;
        std::size_t finished = 0;
    } progress;
    zvb_power_send_batch(
        &options, requests.data(), requests.size(), inFlight, outcomes.data(),
        [](void* context, size_t, const zvb_power_outcome* outcome) {
            auto* p = static_cast<Progress*>(context);
            (outcome->result == ZVB_OK ? p->figures.ok : p->figures.failed)++;
            // The first end comes with nearly every request in flight.
            if (p->finished++ % 1024 == 0) {
                p->figures.mostDescriptors =
                    std::max(p->figures.mostDescriptors, Entries("/proc/self/fd"));
                p->figures.mostThreads =
                    std::max(p->figures.mostThreads, Entries("/proc/self/task"));
            }
        },
        &progress);
    return progress.figures;
}

Figures RunThreads(const std::vector<std::string>& addresses, int threads) {
    const Settings settings = Settings::FromEnvironment();
    std::atomic<std::size_t> next{0};
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
    std::atomic<std::size_t> mostDescriptors{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < addresses.size(); i = next++) {
            int status = 0;
            char message[1024];
            zvb_power_result detail{};
            const int result = zvb_power_control_send_command_detailed(
                addresses[i].c_str(), 1, &status, message, sizeof message,
                settings.powerCredentialV2.c_str(), &detail);
            (result == ZVB_OK ? ok : failed)++;
            if (i % 1024 == 0) {
                const std::size_t now = Entries("/proc/self/fd");
                std::size_t seen = mostDescriptors.load();
                while (now > seen && !mostDescriptors.compare_exchange_weak(seen, now)) {
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    const std::size_t threadsSeen = Entries("/proc/self/task");
    for (std::thread& thread : pool) thread.join();
    return {ok.load(), failed.load(), mostDescriptors.load(), threadsSeen};
}

// Runs the scenario in a child; prints its figures with the child's peak memory. False when the
// child failed, a device did not give what it should or the scenario missed its goal.
bool Run(const Scenario& s) {
    const std::vector<std::string> addresses = Addresses(s);
    std::fflush(stdout);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const auto start = Clock::now();
        const Figures f =
            s.batch ? RunBatch(addresses, s.inFlight) : RunThreads(addresses, s.inFlight);
        const double ms = Ms(Clock::now() - start);
        const bool counts = f.ok == s.answering && f.failed == s.silent;
        const bool inTime = s.goalMs <= 0 || ms < s.goalMs;
        char line[512];
        const int length = std::snprintf(
            line, sizeof line, "%9.1f ms | %5d ok %5d failed | descriptors %6zu | threads %5zu%s%s",
            ms, f.ok, f.failed, f.mostDescriptors, f.mostThreads, counts ? "" : " | WRONG COUNTS",
            inTime ? "" : " | MISSED the goal");
        if (write(pipeFds[1], line, static_cast<std::size_t>(length)) < 0) _exit(1);
        _exit(counts && inTime ? 0 : 3);
    }
    close(pipeFds[1]);
    char line[512] = {};
    std::size_t got = 0;
    for (ssize_t n; (n = read(pipeFds[0], line + got, sizeof line - 1 - got)) > 0;) {
        got += static_cast<std::size_t>(n);
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("%-52s %-14s %6d: %s | peak RSS %7.1f MB\n", s.name.c_str(),
                s.batch ? "batch" : "thread-per-call", s.inFlight, line, usage.ru_maxrss / 1024.0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork("bench_zvbsdk_fanout");
    }
    const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
    const int answering = large ? 9000 : 1000;
    const int silent = large ? 1000 : 100;
    AgentProcess answers({"--prefix", "A", "--count", std::to_string(answering), "--address",
                          AddressAt(kAnsweringFirst, 0)});
    AgentProcess mutes({"--prefix", "S", "--count", std::to_string(silent), "--address",
                        AddressAt(kSilentFirst, 0), "--power-silent"});
    if (!answers.Start() || !mutes.Start()) {
        std::fprintf(stderr, "the agents did not start\n");
        return 1;
    }
    const std::string mixed = "1,000 devices, 100 never answer";
    const std::string all = "1,000 answering devices";
    const std::vector<Scenario> small{
        {mixed, 900, 100, true, 256, 3500}, {mixed, 900, 100, false, 16},
        {mixed, 900, 100, false, 256},      {all, 1000, 0, true, 256},
        {all, 1000, 0, false, 16},          {all, 1000, 0, true, 1},
    };
    const std::string big = "10,000 devices, 1,000 never answer";
    const std::vector<Scenario> many{
        {big, 9000, 1000, true, 256},
        {big, 9000, 1000, true, 2000, 3500},
        {big, 9000, 1000, true, 10000},
        {big, 9000, 1000, false, 1024},
    };
    bool allMet = true;
    for (const Scenario& s : large ? many : small) allMet = Run(s) && allMet;
    return allMet ? 0 : 1;
}
