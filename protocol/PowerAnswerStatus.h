#pragma once

#include <optional>
#include <string_view>

#include "common/Settings.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

// The power answer a datagram holds; empty when it does not open with the discovery key and IV
// or is not a power answer. Pure, safe on any thread.
std::optional<PowerAnswer> OpenPowerAnswer(const Settings& settings, std::string_view payload);

// The agent's status from a datagram that answers the request with this id; empty when the
// datagram does not open with the discovery key and IV, is not a power answer, or answers another
// request. Kept apart from the socket so that any bytes a peer may send can be tried on it alone.
// Pure, safe on any thread.
std::optional<int> ReadPowerAnswerStatus(const Settings& settings, std::string_view payload,
                                         std::string_view requestId);

}  // namespace zelvar
