// Refreshing known devices at their cached addresses. Runs inside scripts/netns-run.sh: loopback
// is the whole network, and the only peers are fake agents of this process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "common/Utf.h"
#include "discovery/DeviceRefresh.h"
#include "tests/support/FakeAgent.h"
#include "tests/support/HostilePeer.h"
#include "tests/support/TimeBounds.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;

RefreshOptions Options(uint16_t port, std::chrono::milliseconds wait) {
    RefreshOptions options;
    options.key = kTestKey;
    options.iv = kTestIv;
    options.port = port;
    options.wait = wait;
    return options;
}

TEST(DeviceRefresh, DevicesAnswerBySerialNumberAndKeepTheirOwnFields) {
    // The agent hears every loopback address on its port and always answers as R1, with a wired
    // and a wireless address.
    FakeAgent agent({SealForTest(AnswerJson("R1", "127.0.0.1", "10.9.9.9"))});
    const std::vector<DeviceInfo> devices = {
        {.sn = u"R1", .tags = u"rack;", .ip = u"127.0.0.1", .lastActivity = u"2024-01-02 03:04:05"},
        {.sn = u"R1_WIFI", .ip = u"127.0.0.1"},  // shares R1's request
        {.sn = u"OTHER", .ip = u"127.0.6.6"},    // answered, but by another serial number
        {.sn = u"NOADDR", .ip = u""},
    };
    std::string setupError;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<RefreshResult> results =
        RefreshDevices(devices, Options(agent.Port(), 800ms), setupError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(setupError, "");
    ASSERT_EQ(results.size(), devices.size());

    // One request per distinct address.
    ASSERT_TRUE(agent.WaitForRequests(2));
    EXPECT_EQ(agent.Requests().size(), 2u);

    EXPECT_TRUE(results[0].answered);
    EXPECT_GE(results[0].ms, 0);
    EXPECT_EQ(results[0].device.ip, u"127.0.0.1");
    EXPECT_EQ(results[0].device.model, u"ZX-1");
    EXPECT_EQ(results[0].device.tags, u"rack;");
    EXPECT_EQ(results[0].device.lastActivity, u"2024-01-02 03:04:05");
    EXPECT_TRUE(results[1].answered);
    EXPECT_EQ(results[1].device.ip, u"10.9.9.9");
    EXPECT_FALSE(results[2].answered);
    EXPECT_EQ(results[2].device, devices[2]);
    EXPECT_FALSE(results[3].answered);
    EXPECT_FALSE(results[3].error.empty());
}

// A device that answers for others (a spoofer, or a second agent that kept an old identity)
// cannot re-point them: only the address a device was asked at speaks for it.
TEST(DeviceRefresh, AnAnswerCountsOnlyFromTheAddressTheDeviceWasAskedAt) {
    // Every answer leaves from 127.0.0.1, whichever loopback address the request went to.
    FakeAgent agent(
        {SealForTest(AnswerJson("R1", "127.0.0.1")), SealForTest(AnswerJson("V1", "127.0.90.99"))});
    const std::vector<DeviceInfo> devices = {
        {.sn = u"R1", .ip = u"127.0.0.1"},
        {.sn = u"V1", .tags = u"victim;", .ip = u"127.0.7.7"},
    };
    std::string setupError;
    int ignored = 0;
    const std::vector<RefreshResult> results =
        RefreshDevices(devices, Options(agent.Port(), 800ms), setupError, &ignored);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].answered);
    EXPECT_FALSE(results[1].answered);
    EXPECT_EQ(results[1].device, devices[1]);
    // V1 named from 127.0.0.1, for each of the two requests.
    EXPECT_GE(ignored, 1);
}

TEST(DeviceRefresh, EndsAsSoonAsEveryDeviceHasAnswered) {
    FakeAgent agent({SealForTest(AnswerJson("R1", "127.0.0.1"))});
    std::string setupError;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<RefreshResult> results =
        RefreshDevices({{.sn = u"R1", .ip = u"127.0.0.1"}}, Options(agent.Port(), 60s), setupError);
    // Far below the wait: the refresh did not sit out its time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].answered);
}

// A device that floods the refresh holds neither its wait nor the other devices' answers.
TEST(DeviceRefresh, AFloodingDeviceHoldsNeitherTheWaitNorTheOthers) {
    Peer flood("127.0.8.1", Behaviour::Floods);
    Peer good("127.0.8.2", Behaviour::Answers, flood.Port(), false, 0ms,
              SealForTest(AnswerJson("G1", "127.0.8.2")));
    const std::vector<DeviceInfo> devices = {{.sn = u"F1", .ip = u"127.0.8.1"},
                                             {.sn = u"G1", .ip = u"127.0.8.2"}};
    std::string setupError;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<RefreshResult> results =
        RefreshDevices(devices, Options(flood.Port(), 1000ms), setupError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, LimitWithMargin(1000ms, 700ms));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].answered);
    EXPECT_TRUE(results[1].answered);
}

// A send the system refuses for want of buffer space (injected) is tried again after a pause,
// while every other device is still asked; the refused one says why.
TEST(DeviceRefresh, ARefusedSendStillAsksEveryOtherDevice) {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<DeviceInfo> devices;
    uint16_t port = 0;
    for (int i = 1; i <= 21; ++i) {
        const std::string address = "127.0.8." + std::to_string(10 + i);
        const std::string serial = "D" + std::to_string(i);
        peers.push_back(std::make_unique<Peer>(address.c_str(), Behaviour::Answers, port, false,
                                               0ms, SealForTest(AnswerJson(serial, address))));
        port = peers.back()->Port();
        devices.push_back({.sn = FromUtf8(serial), .ip = FromUtf8(address)});
    }
    RefreshOptions options = Options(port, 600ms);
    in_addr refused{};
    inet_pton(AF_INET, "127.0.8.12", &refused);  // the second device
    std::atomic<int> attempts{0};
    options.send = RefusingSendsTo(refused.s_addr, ENOBUFS, attempts);
    std::string setupError;
    const std::vector<RefreshResult> results = RefreshDevices(devices, options, setupError);
    ASSERT_EQ(results.size(), devices.size());
    int answered = 0;
    for (const RefreshResult& result : results) answered += result.answered ? 1 : 0;
    EXPECT_EQ(answered, 20);
    EXPECT_FALSE(results[1].answered);
    EXPECT_EQ(results[1].error, std::system_category().message(ENOBUFS));
    // Pauses of 20 ms over the 600 ms wait, not a spin.
    EXPECT_GE(attempts.load(), 2);
    EXPECT_LE(attempts.load(), 60);
}

}  // namespace
}  // namespace zelvar::test
