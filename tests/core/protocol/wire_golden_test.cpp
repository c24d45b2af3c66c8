// The wire pinned to docs/power-protocol.md, byte for byte: the texts the library and the agent
// build and the datagrams that carry them, and what each side reads from the documented
// datagrams. The expected bytes are tests/support/WireExamples.h, written from the documentation
// and sealed apart from this code, so a change of a member, its order or its type, of the padding,
// the cipher or the base64 fails here even when both sides change alike.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/AgentAnswers.h"
#include "agent/AgentRequest.h"
#include "common/Settings.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerAnswerStatus.h"
#include "protocol/PowerDatagramJudgement.h"
#include "protocol/PowerMessages.h"
#include "tests/support/WireExamples.h"

namespace zelvar::test {
namespace {

namespace w = wire;

std::string Seal(const std::string& json) {
    std::string sealed;
    EXPECT_EQ(SealMessage(std::string(w::kKey), json, sealed, std::string(w::kIv)), 0);
    return sealed;
}

std::string Open(std::string_view sealed) {
    std::string opened;
    EXPECT_EQ(OpenMessage(std::string(w::kKey), std::string(sealed), opened, std::string(w::kIv)),
              0);
    return opened;
}

TEST(Wire, TheSettingsCarryTheShippedKeyAndIv) {
    const Settings defaults;
    EXPECT_EQ(defaults.discoveryKey, w::kKey);
    EXPECT_EQ(defaults.discoveryIv, w::kIv);
    EXPECT_EQ(defaults.powerCredentialV2, w::kCredentialV2);
    EXPECT_EQ(defaults.discoveryPort, 16888);
}

TEST(Wire, EachMessageIsBuiltAndSealedAsDocumented) {
    const PowerRequest request{.id = std::string(w::kRequestId),
                               .epoch = w::kEpoch,
                               .address = std::string(w::kDeviceAddress),
                               .command = w::kCommandOff,
                               .credential = std::string(w::kCredentialV2)};
    const PowerAnswer done{.id = std::string(w::kRequestId), .status = 0, .power = "off"};
    const PowerAnswer accepted{.id = std::string(w::kRequestId), .status = 4, .power = ""};
    const AgentOptions agent;  // the agent's envelope: zero padding, the discovery key
    struct Case {
        const char* name;
        std::string json;    // as the code builds it
        std::string sealed;  // as the sending side seals it
        std::string_view expectedJson;
        std::string_view expectedSealed;
    };
    const Case cases[] = {
        {"power request (libzvbsdk)", BuildPowerRequest(request), Seal(BuildPowerRequest(request)),
         w::kPowerRequestJson, w::kPowerRequestSealed},
        {"power answer, done (zelvar-agent)", BuildPowerAnswer(done),
         SealAnswer(agent, std::string(w::kKey), std::string(w::kIv), BuildPowerAnswer(done)),
         w::kPowerAnswerJson, w::kPowerAnswerSealed},
        {"power answer, accepted (zelvar-agent)", BuildPowerAnswer(accepted),
         SealAnswer(agent, std::string(w::kKey), std::string(w::kIv), BuildPowerAnswer(accepted)),
         w::kAcceptedAnswerJson, w::kAcceptedAnswerSealed},
        {"discovery request", BuildDiscoveryRequest(w::kEpoch),
         Seal(BuildDiscoveryRequest(w::kEpoch)), w::kDiscoveryRequestJson,
         w::kDiscoveryRequestSealed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, c.expectedJson);
        EXPECT_EQ(c.sealed, c.expectedSealed);
        // The documented datagram opens into the documented text: the zero padding is dropped.
        EXPECT_EQ(Open(c.expectedSealed), c.expectedJson);
        EXPECT_EQ(c.expectedSealed.size() % 4, 0u);
        EXPECT_LE(c.expectedSealed.size(), kMaxPowerDatagram);
    }
}

TEST(Wire, TheAgentReadsTheDocumentedRequests) {
    const Settings settings;
    const AgentRequest power = ReadAgentRequest(settings, std::string(w::kPowerRequestSealed));
    EXPECT_EQ(power.kind, AgentRequest::Kind::Power);
    ASSERT_TRUE(power.power);
    EXPECT_EQ(power.power->id, w::kRequestId);
    EXPECT_EQ(power.power->epoch, w::kEpoch);
    EXPECT_EQ(power.power->address, w::kDeviceAddress);
    EXPECT_EQ(power.power->command, w::kCommandOff);
    EXPECT_EQ(power.power->credential, w::kCredentialV2);

    EXPECT_EQ(ReadAgentRequest(settings, std::string(w::kDiscoveryRequestSealed)).kind,
              AgentRequest::Kind::GetConfig);
}

TEST(Wire, TheLibraryTakesTheDocumentedAnswers) {
    const Settings settings;
    const Ipv4Endpoint device{inet_addr(std::string(w::kDeviceAddress).c_str()), htons(16888)};
    struct Case {
        const char* name;
        std::string_view sealed;
        std::string_view requestId;
        PowerDatagramVerdict verdict;
        int status;
    };
    const Case cases[] = {
        {"done", w::kPowerAnswerSealed, w::kRequestId, PowerDatagramVerdict::Answer, 0},
        {"accepted", w::kAcceptedAnswerSealed, w::kRequestId, PowerDatagramVerdict::Answer, 4},
        {"done, for another request", w::kPowerAnswerSealed, "fedcba9876543210fedcba9876543210",
         PowerDatagramVerdict::OtherRequest, 0},
        {"a request is no answer", w::kPowerRequestSealed, w::kRequestId,
         PowerDatagramVerdict::Unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PowerDatagramJudgement judged =
            JudgePowerDatagram(settings, device, device, c.sealed.size(), c.sealed, c.requestId);
        EXPECT_EQ(judged.verdict, c.verdict);
        if (c.verdict == PowerDatagramVerdict::Answer) {
            EXPECT_EQ(judged.status, c.status);
        }
    }
}

}  // namespace
}  // namespace zelvar::test
