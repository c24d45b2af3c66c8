#pragma once

#include <cstddef>
#include <string_view>

#include "common/Settings.h"
#include "protocol/Ipv4Endpoint.h"

namespace zelvar {

// Power datagrams longer than this are dropped unread.
inline constexpr std::size_t kMaxPowerDatagram = 1024;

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
