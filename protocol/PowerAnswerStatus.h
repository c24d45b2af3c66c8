#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/Settings.h"

namespace zelvar {

// Power datagrams longer than this are dropped unread.
inline constexpr std::size_t kMaxPowerDatagram = 1024;

// The agent's status from a datagram that answers the request with this id; empty when the
// datagram does not open with the discovery key and IV, is not a power answer, or answers another
// request. Kept apart from the socket so that any bytes a peer may send can be tried on it alone.
// Pure, safe on any thread.
std::optional<int> ReadPowerAnswerStatus(const Settings& settings, std::string_view payload,
                                         std::string_view requestId);

// An IPv4 address and port, both in network byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

// What the library makes of one datagram that arrives while it waits for the answer to a
// request.
enum class PowerDatagramVerdict {
    Answer,        // the answer: its status counts and the wait ends
    OtherRequest,  // a readable answer to another request (a late one): no sign of a bad device
    Unreadable,    // from the device, but not a power answer with the key and IV
    Oversized,     // from the device, longer than kMaxPowerDatagram
    OtherSource,   // not from the device's address and port
};

struct PowerDatagramJudgement {
    PowerDatagramVerdict verdict = PowerDatagramVerdict::OtherSource;
    int status = 0;  // for Answer
};

// Judges a datagram of `length` bytes (as the system reported it, possibly more than `payload`
// holds) from `source`, for the request `requestId` sent to `device`. Pure, safe on any thread.
PowerDatagramJudgement JudgePowerDatagram(const Settings& settings, const Ipv4Endpoint& device,
                                          const Ipv4Endpoint& source, std::size_t length,
                                          std::string_view payload, std::string_view requestId);

}  // namespace zelvar
