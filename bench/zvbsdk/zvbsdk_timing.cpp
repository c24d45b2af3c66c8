// Timing of libzvbsdk against a real zelvar-agent. Run it only inside the private network
// namespace:
//   scripts/netns-run.sh -- build/bench/zvbsdk/bench_zvbsdk_timing [silent-calls] [answered-calls]
// 1. Calls to a silent device (the agent reads the requests and never answers): each must
//    return a timeout within the library's limit, ZVB_TIME_LIMIT_MS, plus 10%.
// 2. Calls to an answering device, for the cost of one answered call on loopback.
// 3. One call to each of 1,000 devices simulated by one agent process (the power run's shape).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateNetwork.h"
#include "zvbsdk/zvbsdk.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    std::vector<double> ms;
    int unexpected = 0;
};

// Calls run one after another, and the times come back sorted ascending: front() is the fastest,
// back() the slowest. Print and main rely on that order, and calls must be at least 1 because they
// read both ends. A call with another result than expected is counted in unexpected, and its time
// stays among the figures.
Figures Measure(const char* address, int calls, int expectedResult, const std::string& credential) {
    Figures figures;
    for (int i = 0; i < calls; ++i) {
        int status = 0;
        char message[1024];
        const Clock::time_point start = Clock::now();
        const int result = zvb_power_control_send_command(address, 0, &status, message,
                                                          sizeof message, credential.c_str());
        figures.ms.push_back(Ms(Clock::now() - start));
        if (result != expectedResult) ++figures.unexpected;
    }
    std::sort(figures.ms.begin(), figures.ms.end());
    return figures;
}

// Needs a sorted, non-empty f.ms. With an even number of calls the median is the upper of the two
// middle values: for 2000 calls it is index 1000, the 1001st time.
void Print(const char* what, const Figures& f) {
    double sum = 0;
    for (const double v : f.ms) sum += v;
    std::printf(
        "%s: %zu calls, min %.3f ms, median %.3f ms, mean %.3f ms, max %.3f ms, "
        "%d unexpected results\n",
        what, f.ms.size(), f.ms.front(), f.ms[f.ms.size() / 2], sum / f.ms.size(), f.ms.back(),
        f.unexpected);
}

}  // namespace

int main(int argc, char** argv) {
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork("bench_zvbsdk_timing");
    }
    // atoi gives 0 for text that is no number, and max raises that to 1, so Measure never returns
    // an empty list.
    const int silentCalls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int answeredCalls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const std::string credential = zelvar::Settings::FromEnvironment().powerCredentialV2;

    zelvar::test::AgentProcess silent({"--address", "127.0.20.1", "--power-silent"});
    zelvar::test::AgentProcess answering({"--address", "127.0.20.2"});
    zelvar::test::AgentProcess many(
        {"--prefix", "B", "--count", "1000", "--address", "127.0.30.1"});
    if (!silent.Start() || !answering.Start() || !many.Start()) {
        std::fprintf(stderr, "agents did not start\n");
        return 1;
    }

    const Figures quiet = Measure("127.0.20.1", silentCalls, ZVB_ERROR_TIMEOUT, credential);
    const Figures answered = Measure("127.0.20.2", answeredCalls, ZVB_OK, credential);
    Figures spread;
    const Clock::time_point runStart = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        const std::string address =
            "127.0." + std::to_string(30 + (i + 1) / 256) + "." + std::to_string((i + 1) % 256);
        const Figures one = Measure(address.c_str(), 1, ZVB_OK, credential);
        spread.ms.push_back(one.ms.front());
        spread.unexpected += one.unexpected;
    }
    const double runMs = Ms(Clock::now() - runStart);
    // The times were appended in device order, so they must be sorted before Print reads the ends
    // and the middle.
    std::sort(spread.ms.begin(), spread.ms.end());
    silent.Stop();
    answering.Stop();
    many.Stop();

    const double bound = ZVB_TIME_LIMIT_MS * 1.1;
    Print("silent device", quiet);
    Print("answering device", answered);
    Print("1,000 devices, one agent", spread);
    std::printf("1,000 devices, one agent: %.1f ms in all\n", runMs);
    // The list is sorted, so the last time stands for every silent call.
    const bool within = quiet.ms.back() <= bound && quiet.unexpected == 0;
    std::printf("silent device: slowest call %.1f ms, limit %d ms + 10%% = %.0f ms: %s\n",
                quiet.ms.back(), ZVB_TIME_LIMIT_MS, bound, within ? "within" : "EXCEEDED");
    // Only the silent device is held to a time; the other two runs fail the benchmark through
    // unexpected results alone.
    return within && answered.unexpected == 0 && spread.unexpected == 0 ? 0 : 1;
}
