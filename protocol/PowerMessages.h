#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// The JSON texts of the power protocol (docs/power-protocol.md). They travel in the same sealed
// envelope as discovery. Pure functions, safe on any thread.

inline constexpr const char* kPowerRequestAction = "power-control";
inline constexpr const char* kPowerAnswerAction = "power-result";
// Request ids are echoed by the agent; longer ones are refused so an answer stays small.
inline constexpr std::size_t kMaxPowerRequestIdLength = 64;

struct PowerRequest {
    std::string id;
    int64_t epoch = 0;
    std::string address;
    int command = 0;
    std::string credential;
};

struct PowerAnswer {
    std::string id;
    int status = 0;
    // "on" or "off" after the command; empty leaves the member out.
    std::string power;
};

std::string BuildPowerRequest(const PowerRequest& request);
// Empty when the text is not a power request or lacks a usable id; a missing or non-string
// credential reads as empty, a command that is not an integer as -1.
std::optional<PowerRequest> ReadPowerRequest(std::string_view plaintext);

std::string BuildPowerAnswer(const PowerAnswer& answer);
// Empty unless the text is a power answer with a string id and an integral status.
std::optional<PowerAnswer> ReadPowerAnswer(std::string_view plaintext);

// The top-level "action" text of any JSON object message, or empty. Text after the first JSON
// value (zero or PKCS#7 padding) is ignored here and by the readers above.
std::string ReadMessageAction(std::string_view plaintext);

}  // namespace zelvar
