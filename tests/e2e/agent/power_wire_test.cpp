// What libzvbsdk puts on the wire, read apart from the project's own protocol code (OpenSSL's AES
// and base64 called here directly, the text matched against docs/power-protocol.md): the
// documented request, sent at 0, 1 and 2 s with the same bytes; and a documented answer sealed
// here is taken.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TimeBounds.h"
#include "tests/support/UdpSocket.h"
#include "tests/support/WireExamples.h"
#include "zvbsdk/zvbsdk.h"

namespace zelvar::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint16_t kPort = 16888;

// AES-128-CBC without padding over whole blocks, with the documented key and IV.
std::string Cbc(bool encrypt, const std::string& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size(), '\0');
    int written = 0;
    int tail = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(wire::kKey.data()),
                          reinterpret_cast<const unsigned char*>(wire::kIv.data()),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : std::string();
}

// The documented envelope: zero bytes to a multiple of 16, AES-128-CBC, base64 with '='.
std::string SealHere(std::string json) {
    json.append((16 - json.size() % 16) % 16, '\0');
    const std::string cipher = Cbc(true, json);
    std::string text(4 * ((cipher.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(cipher.data()),
                                       static_cast<int>(cipher.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The clear bytes of a sealed datagram, padding included; empty unless it is base64 of whole
// blocks.
std::string OpenHere(const std::string& sealed) {
    if (sealed.empty() || sealed.size() % 4 != 0) return {};
    std::string cipher(sealed.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                        reinterpret_cast<const unsigned char*>(sealed.data()),
                                        static_cast<int>(sealed.size()));
    if (decoded < 0) return {};
    const std::size_t equals = sealed.size() - sealed.find_last_not_of('=') - 1;
    cipher.resize(static_cast<std::size_t>(decoded) - equals);
    if (cipher.size() % 16 != 0) return {};
    return Cbc(false, cipher);
}

zvb_options DocumentedOptions() {
    zvb_options options;
    zvb_options_init(&options);
    options.discovery_key = wire::kKey.data();
    options.discovery_iv = wire::kIv.data();
    options.port = kPort;
    return options;
}

struct Call {
    int result = 0;
    zvb_power_outcome outcome{};
};

std::future<Call> Send(const std::string& address, int action) {
    return std::async(std::launch::async, [address, action] {
        const zvb_options options = DocumentedOptions();
        Call call;
        call.result = zvb_power_send(&options, address.c_str(), action, wire::kCredentialV2.data(),
                                     &call.outcome);
        return call;
    });
}

TEST(PowerWire, TheKeyAndIvOfTheseChecksAreTheSealOfTheDocumentedExample) {
    // The independent sealing here agrees with the example computed by openssl enc.
    EXPECT_EQ(SealHere(std::string(wire::kPowerRequestJson)), wire::kPowerRequestSealed);
    EXPECT_EQ(
        OpenHere(std::string(wire::kPowerAnswerSealed)).substr(0, wire::kPowerAnswerJson.size()),
        wire::kPowerAnswerJson);
}

// Three silent devices, one per command: each gets the documented request three times, the
// same bytes each time, with a fresh id per call and the sender's clock as the epoch.
TEST(PowerWire, TheRequestIsTheDocumentedTextSentThreeTimes) {
    struct Case {
        const char* address;
        int command;
    };
    const Case cases[] = {{"127.0.33.1", 0}, {"127.0.33.2", 1}, {"127.0.33.3", 2}};
    std::vector<std::unique_ptr<UdpSocket>> devices;
    for (const Case& c : cases) {
        devices.push_back(std::make_unique<UdpSocket>(c.address, kPort));
        ASSERT_TRUE(devices.back()->IsOpen());
    }
    const long long before = static_cast<long long>(std::time(nullptr));
    std::vector<std::future<Call>> calls;
    for (const Case& c : cases) calls.push_back(Send(c.address, c.command));
    const milliseconds bound = LimitWithMargin(milliseconds(ZVB_TIME_LIMIT_MS), milliseconds(900));
    const Clock::time_point start = Clock::now();
    for (auto& call : calls) {
        EXPECT_EQ(call.wait_until(start + bound), std::future_status::ready);
    }
    const long long after = static_cast<long long>(std::time(nullptr));

    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address);
        const Call call = calls[i].get();
        EXPECT_EQ(call.result, ZVB_ERROR_TIMEOUT);
        // Everything the call sent is queued by now.
        std::vector<Datagram> sent;
        while (std::optional<Datagram> datagram = devices[i]->Receive(milliseconds(0))) {
            sent.push_back(std::move(*datagram));
        }
        ASSERT_EQ(sent.size(), 3u);
        for (const Datagram& datagram : sent) EXPECT_EQ(datagram.payload, sent[0].payload);

        const std::string clear = OpenHere(sent[0].payload);
        ASSERT_FALSE(clear.empty()) << sent[0].payload;
        const std::size_t end = clear.find('\0');
        const std::string json = clear.substr(0, end);
        // Zero padding only, and no more than a block needs.
        EXPECT_EQ(clear.find_first_not_of('\0', json.size()), std::string::npos);
        EXPECT_LT(clear.size() - json.size(), 16u);

        const std::regex documented(
            R"re(\{"action":"power-control","id":"([0-9a-f]{32})","epoch":"([0-9]+)",)re"
            R"("address":")" +
            std::regex_replace(std::string(c.address), std::regex(R"(\.)"), R"(\.)") +
            R"(","command":)" + std::to_string(c.command) + R"(,"credential":")" +
            std::string(wire::kCredentialV2) + R"("\})");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(json, match, documented)) << json;
        ids.insert(match[1].str());
        const long long epoch = std::stoll(match[2]);
        EXPECT_GE(epoch, before);
        EXPECT_LE(epoch, after);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
}

// The device answers with the documented answer, sealed here: the call takes its status.
TEST(PowerWire, TheDocumentedAnswerIsTaken) {
    const std::string address = "127.0.33.4";
    UdpSocket device(address, kPort);
    ASSERT_TRUE(device.IsOpen());
    const Clock::time_point start = Clock::now();
    std::future<Call> call = Send(address, wire::kCommandOff);
    const std::optional<Datagram> request = device.Receive(std::chrono::seconds(2));
    ASSERT_TRUE(request);
    const std::string clear = OpenHere(request->payload);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(clear, match, std::regex(R"re("id":"([0-9a-f]{32})")re")))
        << clear;
    const std::string id = match[1];
    ASSERT_TRUE(device.SendTo(request->source, SealHere(R"({"action":"power-result","id":")" + id +
                                                        R"(","status":2,"power":"off"})")));
    // Taken at once; a call that missed it would end only at its limit.
    ASSERT_EQ(call.wait_until(start + milliseconds(ZVB_TIME_LIMIT_MS)), std::future_status::ready);
    const Call answered = call.get();
    EXPECT_EQ(answered.result, ZVB_OK);
    EXPECT_EQ(answered.outcome.status, 2);
    EXPECT_EQ(answered.outcome.reason, ZVB_REASON_ANSWERED);
}

}  // namespace
}  // namespace zelvar::test
