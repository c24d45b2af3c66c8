#include "zvbsdk/zvbsdk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerAnswerStatus.h"
#include "protocol/PowerMessages.h"
#include "zvbsdk/PowerExchange.h"

namespace {

using namespace zelvar;

// Longer credentials are refused rather than sent; a real one is 36 characters.
constexpr std::size_t kMaxCredentialLength = 256;

void WriteMessage(char* message, int messageSize, std::string_view text) {
    if (message == nullptr || messageSize <= 0) return;
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(messageSize) - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

int Fail(int result, int* status, char* message, int messageSize, std::string_view text) {
    if (status != nullptr) *status = -1;
    WriteMessage(message, messageSize, text);
    return result;
}

// A unicast IPv4 address in dotted decimal; no name lookup, no other notation.
bool ParseDeviceAddress(const char* text, in_addr& address) {
    if (inet_pton(AF_INET, text, &address) != 1) return false;
    const uint32_t host = ntohl(address.s_addr);
    return host != INADDR_ANY && host != INADDR_BROADCAST && !IN_MULTICAST(host);
}

bool MakeRequestId(std::string& id) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    id.clear();
    for (const unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0f]);
    }
    return true;
}

int SendCommand(const char* address, int action, int* status, char* message, int messageSize,
                const char* credential) {
    if (address == nullptr || status == nullptr || message == nullptr || credential == nullptr ||
        messageSize < 0) {
        return Fail(ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad argument");
    }
    if (action < 0 || action > 2) {
        return Fail(ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad action");
    }
    if (std::strlen(credential) > kMaxCredentialLength) {
        return Fail(ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad credential");
    }
    sockaddr_in device{};
    device.sin_family = AF_INET;
    if (!ParseDeviceAddress(address, device.sin_addr)) {
        return Fail(ZVB_ERROR_ADDRESS, status, message, messageSize, "bad address");
    }

    const Settings settings = Settings::FromEnvironment();
    device.sin_port = htons(settings.discoveryPort);

    PowerRequest request;
    if (!MakeRequestId(request.id)) {
        return Fail(ZVB_ERROR_INTERNAL, status, message, messageSize, "no random id");
    }
    request.epoch = static_cast<int64_t>(std::time(nullptr));
    request.address = address;
    request.command = action;
    request.credential = credential;
    std::string sealed;
    const std::string json = BuildPowerRequest(request);
    if (json.empty() ||
        SealMessage(settings.discoveryKey, json, sealed, settings.discoveryIv) != 0) {
        return Fail(ZVB_ERROR_INTERNAL, status, message, messageSize, "cannot seal request");
    }

    int answeredStatus = 0;
    const auto accept = [&](std::string_view payload) {
        const std::optional<int> answered = ReadPowerAnswerStatus(settings, payload, request.id);
        if (!answered) return false;
        answeredStatus = *answered;
        return true;
    };

    PowerExchange exchange(device);
    const PowerExchange::Timing timing{std::chrono::milliseconds(ZVB_TIME_LIMIT_MS),
                                       std::chrono::milliseconds(ZVB_RESEND_AFTER_MS)};
    switch (exchange.Run(sealed, accept, timing)) {
        case PowerExchange::Outcome::Answered:
            break;
        case PowerExchange::Outcome::TimedOut:
            return Fail(ZVB_ERROR_TIMEOUT, status, message, messageSize, "timeout");
        case PowerExchange::Outcome::SocketError:
            return Fail(ZVB_ERROR_NETWORK, status, message, messageSize, "network error");
    }
    *status = answeredStatus;
    WriteMessage(message, messageSize, "status " + std::to_string(answeredStatus));
    return ZVB_OK;
}

}  // namespace

extern "C" ZVB_API int zvb_power_control_send_command(const char* address, int action, int* status,
                                                      char* message, int messageSize,
                                                      const char* credential) {
    // No exception may cross the C boundary.
    try {
        return SendCommand(address, action, status, message, messageSize, credential);
    } catch (...) {
        return Fail(ZVB_ERROR_INTERNAL, status, message, messageSize, "internal error");
    }
}
