// What the power library makes of each datagram while it waits for the answer to one request.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerAnswerStatus.h"
#include "protocol/PowerDatagramJudgement.h"
#include "protocol/PowerMessages.h"

namespace zelvar {
namespace {

// The id has 32 characters. The cases below also try its first 31 and the id with one more, so a
// comparison by prefix in either direction would fail.
const std::string kId = "00112233445566778899aabbccddeeff";

// The settings can be replaced so that a case can seal with a key the judging side does not hold.
std::string Seal(const std::string& json, const Settings& settings = Settings{}) {
    std::string sealed;
    EXPECT_EQ(SealMessage(settings.discoveryKey, json, sealed, settings.discoveryIv), 0);
    return sealed;
}

std::string Answer(const std::string& id, int status) {
    return Seal(BuildPowerAnswer({.id = id, .status = status, .power = ""}));
}

TEST(JudgePowerDatagram, OnlyTheAnswerToThisRequestFromTheDeviceCounts) {
    const Settings settings;
    // Address and port are both in network byte order, as inet_addr and htons return them. A port
    // given in host order would not match on a little-endian machine.
    const Ipv4Endpoint device{inet_addr("127.0.0.5"), htons(16888)};
    Settings otherKey;
    otherKey.discoveryKey = "Q8WN3RZT6YKD1MXH";
    using V = PowerDatagramVerdict;
    // The status is compared only when the verdict is Answer; in the other rows the 0 is a filler.
    struct Case {
        const char* name;
        std::string payload;
        Ipv4Endpoint source;
        V verdict;
        int status;
    };
    const Case cases[] = {
        {"the answer", Answer(kId, 2), device, V::Answer, 2},
        {"a refusal", Answer(kId, 1), device, V::Answer, 1},
        {"stale: another request's id", Answer("ffeeddccbbaa99887766554433221100", 0), device,
         V::OtherRequest, 0},
        {"the id cut short", Answer(kId.substr(0, 31), 0), device, V::OtherRequest, 0},
        {"the id and more", Answer(kId + "0", 0), device, V::OtherRequest, 0},
        {"the id, an escaped zero and more",
         Seal(R"({"action":"power-result","id":")" + kId + R"(\u0000more","status":0})"), device,
         V::Unreadable, 0},
        {"an escaped zero in another member",
         Seal(R"({"action":"power-result","id":")" + kId + R"(","status":0,"power":"on\u0000"})"),
         device, V::Unreadable, 0},
        {"an escaped backslash before u0000 is no zero",
         Seal(R"({"action":"power-result","id":")" + kId + R"(","status":4,"power":"\\u0000"})"),
         device, V::Answer, 4},
        {"from another address",
         Answer(kId, 0),
         {inet_addr("127.0.0.6"), htons(16888)},
         V::OtherSource,
         0},
        {"from another port",
         Answer(kId, 0),
         {inet_addr("127.0.0.5"), htons(16889)},
         V::OtherSource,
         0},
        {"sealed with another key",
         Seal(BuildPowerAnswer({.id = kId, .status = 0, .power = ""}), otherKey), device,
         V::Unreadable, 0},
        {"garbage", std::string(48, 'A'), device, V::Unreadable, 0},
        {"empty", "", device, V::Unreadable, 0},
        {"a request, not an answer",
         Seal(BuildPowerRequest(
             {.id = kId, .epoch = 1, .address = "127.0.0.5", .command = 1, .credential = ""})),
         device, V::Unreadable, 0},
        {"a status that is no integer",
         Seal(R"({"action":"power-result","id":")" + kId + R"(","status":2.5})"), device,
         V::Unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The received length is passed apart from the payload, because a datagram can be longer
        // than the part that was read.
        const PowerDatagramJudgement judged =
            JudgePowerDatagram(settings, device, c.source, c.payload.size(), c.payload, kId);
        EXPECT_EQ(judged.verdict, c.verdict);
        if (c.verdict == V::Answer) {
            EXPECT_EQ(judged.status, c.status);
        }
    }
}

TEST(JudgePowerDatagram, ADatagramTooLongToReadIsOversizedEvenWhenItsStartIsTheAnswer) {
    const Settings settings;
    const Ipv4Endpoint device{inet_addr("127.0.0.5"), htons(16888)};
    const std::string answer = Answer(kId, 0);
    // As read into a buffer one byte longer than the limit: the rest was cut off by the system.
    for (const std::size_t length : {kMaxPowerDatagram + 1, kMaxPowerDatagram + 4000}) {
        // The text handed over is a complete, valid answer, so only the length can lead to this
        // verdict. One byte over the limit is enough.
        EXPECT_EQ(JudgePowerDatagram(settings, device, device, length, answer, kId).verdict,
                  PowerDatagramVerdict::Oversized);
    }
    // A datagram of exactly kMaxPowerDatagram bytes is still within the limit, so it is read and
    // judged by its content. The zero bytes after the base64 text then make it unreadable; they
    // are not dropped as blanks would be.
    const std::string padded = answer + std::string(kMaxPowerDatagram - answer.size(), '\0');
    EXPECT_EQ(JudgePowerDatagram(settings, device, device, padded.size(), padded, kId).verdict,
              PowerDatagramVerdict::Unreadable);
}

TEST(JudgePowerDatagram, TheSameAnswerJudgedAgainStaysTheAnswer) {
    // A duplicate (a retransmission's answer) is judged alone each time; the exchange ends at the
    // first.
    const Settings settings;
    const Ipv4Endpoint device{inet_addr("127.0.0.5"), htons(16888)};
    const std::string answer = Answer(kId, 0);
    // Both rounds pass the same arguments, so a judgement that remembered ids already seen would
    // fail in the second. Ending the exchange after the first answer is left to the caller.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(JudgePowerDatagram(settings, device, device, answer.size(), answer, kId).verdict,
                  PowerDatagramVerdict::Answer);
    }
}

}  // namespace
}  // namespace zelvar
