// libzvbsdk's batch as the datagram engine runs it, with its send replaced: a device whose sends
// the system refuses for want of buffer space (ENOBUFS) is tried again after a pause while every
// other device is still asked, and its outcome says why. The batch is compiled into this test,
// as the library hides it.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/HostilePeer.h"
#include "zvbsdk/PowerBatch.h"

namespace zelvar::test {
namespace {

TEST(PowerBatchRounds, ARefusedSendPausesWhileEveryOtherDeviceIsAsked) {
    AgentProcess agent({"--prefix", "B", "--count", "20", "--address", "127.0.50.1"});
    ASSERT_TRUE(agent.Start());
    const Settings settings = Settings::FromEnvironment();
    std::vector<std::string> addresses;
    for (int i = 1; i <= 20; ++i) addresses.push_back("127.0.50." + std::to_string(i));
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), 1, settings.powerCredentialV2.c_str()});
    }
    PowerLink link;
    link.settings = settings;
    link.limit = std::chrono::milliseconds(600);
    link.resendAfter = std::chrono::milliseconds(200);
    in_addr refused{};
    inet_pton(AF_INET, "127.0.50.2", &refused);
    std::atomic<int> attempts{0};
    const DatagramRounds::SendFunction send = RefusingSendsTo(refused.s_addr, ENOBUFS, attempts);
    std::vector<PowerCommandOutcome> outcomes(requests.size());
    std::vector<int> reports(requests.size(), 0);
    PowerBatch(link, 256).Run(
        requests,
        [&](std::size_t index, const PowerCommandOutcome& outcome) {
            outcomes[index] = outcome;
            ++reports[index];
        },
        send);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(reports[i], 1);
        if (i == 1) continue;
        EXPECT_EQ(outcomes[i].result, ZVB_OK) << outcomes[i].error;
    }
    EXPECT_EQ(outcomes[1].result, ZVB_ERROR_TIMEOUT);
    EXPECT_EQ(outcomes[1].reason, ZVB_REASON_NOT_SENT);
    EXPECT_EQ(outcomes[1].error, std::strerror(ENOBUFS));
    // Pauses of 20 ms over the 600 ms limit, not a spin.
    EXPECT_GE(attempts.load(), 2);
    EXPECT_LE(attempts.load(), 60);
}

}  // namespace
}  // namespace zelvar::test
