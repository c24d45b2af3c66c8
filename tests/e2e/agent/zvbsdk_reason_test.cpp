// The reason that zvb_power_control_send_command_detailed gives for each way a device can fail,
// against zelvar-agent and against a test peer that floods the library from the device's own
// address and port.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/UdpSocket.h"
#include "zvbsdk/zvbsdk.h"

namespace zelvar::test {
namespace {

constexpr int kOff = 1;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call ends at its limit plus what a loaded machine adds: the scheduling of a woken thread and
// the reading of one turn of queued datagrams past the deadline check. Under a second, so that a
// call that waits out one resend interval more than it should fails.
const milliseconds kLimit{ZVB_TIME_LIMIT_MS};
const milliseconds kCallBound = LimitWithMargin(kLimit, milliseconds(900));

const Settings& TestSettings() {
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}

struct Outcome {
    int result = 0;
    int status = 0;
    std::string message;
    zvb_power_result detail{};
    milliseconds took{0};  // by the test's own clock
};

Outcome Plain(const std::string& address, const std::string& credential) {
    Outcome o;
    char message[1024] = {};
    const Clock::time_point start = Clock::now();
    o.result = zvb_power_control_send_command(address.c_str(), kOff, &o.status, message,
                                              sizeof message, credential.c_str());
    o.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    o.message = message;
    return o;
}

Outcome Detailed(const std::string& address, const std::string& credential) {
    Outcome o;
    char message[1024] = {};
    std::memset(&o.detail, 'x', sizeof o.detail);
    const Clock::time_point start = Clock::now();
    o.result = zvb_power_control_send_command_detailed(
        address.c_str(), kOff, &o.status, message, sizeof message, credential.c_str(), &o.detail);
    o.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    o.message = message;
    return o;
}

// A call that timed out waited its whole limit and not much more, by its own count and by ours.
void ExpectEndedAtTheLimit(const Outcome& o) {
    EXPECT_GE(o.took, kLimit);
    EXPECT_LE(o.took, kCallBound) << "the limit is " << kLimit.count() << " ms";
    EXPECT_GE(o.detail.elapsed_ms, kLimit.count());
    EXPECT_LE(o.detail.elapsed_ms, o.took.count());
}

TEST(ZvbsdkReason, EachMisbehaviourGivesItsReasonAndTheSameResultAsThePlainCall) {
    struct Case {
        const char* name;
        const char* address;
        std::vector<std::string> agent;  // no agent when empty
        int result;
        int status;
        int reason;
        const char* error;
    };
    const Case cases[] = {
        {"answers", "127.0.30.1", {"--power-status", "2"}, ZVB_OK, 2, ZVB_REASON_ANSWERED, ""},
        {"silent",
         "127.0.30.2",
         {"--power-silent"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_NO_ANSWER,
         ""},
        {"status 1", "127.0.30.3", {"--power-status", "1"}, ZVB_OK, 1, ZVB_REASON_ANSWERED, ""},
        {"status 3", "127.0.30.4", {"--power-status", "3"}, ZVB_OK, 3, ZVB_REASON_ANSWERED, ""},
        {"garbage",
         "127.0.30.5",
         {"--power-garbage"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_BAD_ANSWER,
         ""},
        {"wrong key",
         "127.0.30.6",
         {"--wrong-key"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_BAD_ANSWER,
         ""},
        // The agents' wildcard socket takes the request in silence.
        {"no device there", "127.0.30.7", {}, ZVB_ERROR_TIMEOUT, -1, ZVB_REASON_NO_ANSWER, ""},
        {"no route",
         "10.77.0.1",
         {},
         ZVB_ERROR_NETWORK,
         -1,
         ZVB_REASON_NOT_SENT,
         "Network is unreachable"},
        {"bad address", "127.0.30", {}, ZVB_ERROR_ADDRESS, -1, ZVB_REASON_NOT_SENT, "bad address"},
    };
    std::vector<std::unique_ptr<AgentProcess>> agents;
    for (const Case& c : cases) {
        if (c.agent.empty()) continue;
        std::vector<std::string> arguments{"--address", c.address};
        arguments.insert(arguments.end(), c.agent.begin(), c.agent.end());
        agents.push_back(std::make_unique<AgentProcess>(arguments));
        ASSERT_TRUE(agents.back()->Start()) << c.name;
    }
    // Both calls of every case run side by side, so the table takes one time limit, not many.
    std::vector<std::future<Outcome>> plain;
    std::vector<std::future<Outcome>> detailed;
    const Clock::time_point start = Clock::now();
    for (const Case& c : cases) {
        plain.push_back(std::async(std::launch::async, Plain, std::string(c.address),
                                   TestSettings().powerCredentialV2));
        detailed.push_back(std::async(std::launch::async, Detailed, std::string(c.address),
                                      TestSettings().powerCredentialV2));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plain[i].wait_until(start + kCallBound), std::future_status::ready);
        EXPECT_EQ(detailed[i].wait_until(start + kCallBound), std::future_status::ready);
        const Outcome p = plain[i].get();
        const Outcome d = detailed[i].get();
        EXPECT_EQ(d.result, c.result) << d.message;
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.detail.reason, c.reason);
        EXPECT_EQ(d.detail.status, c.status);
        EXPECT_STREQ(d.detail.error, c.error);
        EXPECT_GE(d.detail.elapsed_ms, 0);
        EXPECT_LE(d.detail.elapsed_ms, d.took.count());
        if (c.result == ZVB_ERROR_TIMEOUT) ExpectEndedAtTheLimit(d);
        EXPECT_LE(p.took, kCallBound);
        EXPECT_LE(d.took, kCallBound);
        EXPECT_EQ(p.result, d.result);
        EXPECT_EQ(p.status, d.status);
        EXPECT_EQ(p.message, d.message);
        std::printf("%s: %lld ms, by the library %d ms\n", c.name,
                    static_cast<long long>(d.took.count()), d.detail.elapsed_ms);
    }
}

// With no agent running, nothing at all listens on the port: the system refuses the request.
// (An agent's wildcard socket would take it in silence: that is a no-answer.)
TEST(ZvbsdkReason, AnAddressWhereNothingListensIsARefusedSend) {
    const Outcome p = Plain("127.0.30.7", TestSettings().powerCredentialV2);
    const Outcome d = Detailed("127.0.30.7", TestSettings().powerCredentialV2);
    EXPECT_EQ(d.result, ZVB_ERROR_TIMEOUT);
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.detail.reason, ZVB_REASON_NOT_SENT);
    EXPECT_STREQ(d.detail.error, "Connection refused");
    ExpectEndedAtTheLimit(d);
    EXPECT_EQ(p.result, d.result);
    EXPECT_EQ(p.message, d.message);
}

TEST(ZvbsdkReason, NullDetailIsAllowed) {
    AgentProcess agent({"--address", "127.0.31.1"});
    ASSERT_TRUE(agent.Start());
    int status = -7;
    char message[64] = {};
    EXPECT_EQ(zvb_power_control_send_command_detailed(
                  "127.0.31.1", kOff, &status, message, sizeof message,
                  TestSettings().powerCredentialV2.c_str(), nullptr),
              ZVB_OK);
    EXPECT_EQ(status, 0);
}

// A peer at the device's own address and port sends without pause while a call waits: the call
// must still end at its limit. The flood goes on until the call has returned or its bound has
// passed, whichever comes first.
TEST(ZvbsdkReason, TimeLimitHoldsUnderAFloodFromTheDevice) {
    struct Flood {
        const char* name;
        std::string payload;
        int reason;
    };
    PowerAnswer stale;
    stale.id = "0123456789abcdef0123456789abcdef";
    stale.status = 3;
    std::string readable;
    SealMessage(TestSettings().discoveryKey, BuildPowerAnswer(stale), readable,
                TestSettings().discoveryIv);
    const Flood floods[] = {
        // The costliest to judge: it opens and parses, but answers another request.
        {"stale answers", readable, ZVB_REASON_NO_ANSWER},
        {"garbage", std::string(1000, 'A'), ZVB_REASON_BAD_ANSWER},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        const std::string address = "127.0.32.1";
        UdpSocket device(address, TestSettings().discoveryPort);
        ASSERT_TRUE(device.IsOpen());
        const Clock::time_point start = Clock::now();
        auto call =
            std::async(std::launch::async, Detailed, address, TestSettings().powerCredentialV2);
        const std::optional<Datagram> request = device.Receive(std::chrono::seconds(20));
        ASSERT_TRUE(request);

        std::atomic<bool> returned{false};
        std::atomic<long> sent{0};
        std::vector<std::thread> flooders;
        for (int t = 0; t < 2; ++t) {
            flooders.emplace_back([&] {
                while (!returned.load()) {
                    if (device.SendTo(request->source, flood.payload)) sent.fetch_add(1);
                }
            });
        }
        const bool inTime = call.wait_until(start + kCallBound) == std::future_status::ready;
        EXPECT_TRUE(inTime) << "the call did not end within " << kCallBound.count() << " ms";
        returned.store(true);
        for (auto& flooder : flooders) flooder.join();
        const Outcome o = call.get();
        EXPECT_EQ(o.result, ZVB_ERROR_TIMEOUT);
        EXPECT_EQ(o.detail.reason, flood.reason);
        EXPECT_GT(sent.load(), 0);
        ExpectEndedAtTheLimit(o);
        std::printf("%s: %ld datagrams during a call of %lld ms, by the library %d ms\n",
                    flood.name, sent.load(), static_cast<long long>(o.took.count()),
                    o.detail.elapsed_ms);
    }
}

}  // namespace
}  // namespace zelvar::test
