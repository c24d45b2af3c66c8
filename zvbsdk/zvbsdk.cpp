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

// What a call learns on its way, for the detailed entry point.
struct CallDetail {
    int reason = ZVB_REASON_NOT_SENT;
    std::string error;
};

int Fail(int result, int* status, char* message, int messageSize, std::string_view text) {
    if (status != nullptr) *status = -1;
    WriteMessage(message, messageSize, text);
    return result;
}

int NotSent(CallDetail& detail, int result, int* status, char* message, int messageSize,
            std::string_view text) {
    detail.reason = ZVB_REASON_NOT_SENT;
    detail.error = text;
    return Fail(result, status, message, messageSize, text);
}

std::string SystemErrorText(int error) {
    char buffer[ZVB_ERROR_TEXT_SIZE] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

// True when the payload is a power answer at all, whatever request it answers: one that is not
// could not be opened or read.
bool IsReadablePowerAnswer(const Settings& settings, std::string_view payload) {
    std::string opened;
    if (OpenMessage(settings.discoveryKey, std::string(payload), opened, settings.discoveryIv) !=
        0) {
        return false;
    }
    return ReadPowerAnswer(opened).has_value();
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
                const char* credential, CallDetail& detail) {
    if (address == nullptr || status == nullptr || message == nullptr || credential == nullptr ||
        messageSize < 0) {
        return NotSent(detail, ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad argument");
    }
    if (action < 0 || action > 2) {
        return NotSent(detail, ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad action");
    }
    if (std::strlen(credential) > kMaxCredentialLength) {
        return NotSent(detail, ZVB_ERROR_ARGUMENT, status, message, messageSize, "bad credential");
    }
    sockaddr_in device{};
    device.sin_family = AF_INET;
    if (!ParseDeviceAddress(address, device.sin_addr)) {
        return NotSent(detail, ZVB_ERROR_ADDRESS, status, message, messageSize, "bad address");
    }

    const Settings settings = Settings::FromEnvironment();
    device.sin_port = htons(settings.discoveryPort);

    PowerRequest request;
    if (!MakeRequestId(request.id)) {
        return NotSent(detail, ZVB_ERROR_INTERNAL, status, message, messageSize, "no random id");
    }
    request.epoch = static_cast<int64_t>(std::time(nullptr));
    request.address = address;
    request.command = action;
    request.credential = credential;
    std::string sealed;
    const std::string json = BuildPowerRequest(request);
    if (json.empty() ||
        SealMessage(settings.discoveryKey, json, sealed, settings.discoveryIv) != 0) {
        return NotSent(detail, ZVB_ERROR_INTERNAL, status, message, messageSize,
                       "cannot seal request");
    }

    int answeredStatus = 0;
    bool droppedUnreadable = false;
    const auto accept = [&](std::string_view payload) {
        const std::optional<int> answered = ReadPowerAnswerStatus(settings, payload, request.id);
        if (!answered) {
            // A readable answer to another request (a late one) is no sign of a bad device.
            if (!droppedUnreadable && !IsReadablePowerAnswer(settings, payload)) {
                droppedUnreadable = true;
            }
            return false;
        }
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
            if (droppedUnreadable || exchange.DroppedOversized()) {
                detail.reason = ZVB_REASON_BAD_ANSWER;
            } else if (exchange.LastError() != 0) {
                detail.reason = ZVB_REASON_NOT_SENT;
                detail.error = SystemErrorText(exchange.LastError());
            } else {
                detail.reason = ZVB_REASON_NO_ANSWER;
            }
            return Fail(ZVB_ERROR_TIMEOUT, status, message, messageSize, "timeout");
        case PowerExchange::Outcome::SocketError:
            detail.error = exchange.LastError() != 0 ? SystemErrorText(exchange.LastError())
                                                     : std::string("network error");
            detail.reason = ZVB_REASON_NOT_SENT;
            return Fail(ZVB_ERROR_NETWORK, status, message, messageSize, "network error");
    }
    detail.reason = ZVB_REASON_ANSWERED;
    *status = answeredStatus;
    WriteMessage(message, messageSize, "status " + std::to_string(answeredStatus));
    return ZVB_OK;
}

int SendCommandSafely(const char* address, int action, int* status, char* message, int messageSize,
                      const char* credential, CallDetail& detail) {
    // No exception may cross the C boundary.
    try {
        return SendCommand(address, action, status, message, messageSize, credential, detail);
    } catch (...) {
        detail = CallDetail{};
        detail.error = "internal error";
        return Fail(ZVB_ERROR_INTERNAL, status, message, messageSize, "internal error");
    }
}

}  // namespace

extern "C" ZVB_API int zvb_power_control_send_command(const char* address, int action, int* status,
                                                      char* message, int messageSize,
                                                      const char* credential) {
    CallDetail detail;
    return SendCommandSafely(address, action, status, message, messageSize, credential, detail);
}

extern "C" ZVB_API int zvb_power_control_send_command_detailed(const char* address, int action,
                                                               int* status, char* message,
                                                               int messageSize,
                                                               const char* credential,
                                                               zvb_power_result* result) {
    const auto started = std::chrono::steady_clock::now();
    CallDetail detail;
    const int code =
        SendCommandSafely(address, action, status, message, messageSize, credential, detail);
    if (result != nullptr) {
        result->reason = detail.reason;
        result->status = code == ZVB_OK && status != nullptr ? *status : -1;
        result->elapsed_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
        const std::size_t length = std::min(detail.error.size(), sizeof result->error - 1);
        std::memcpy(result->error, detail.error.data(), length);
        result->error[length] = '\0';
    }
    return code;
}
