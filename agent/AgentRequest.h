#pragma once

#include <optional>
#include <string>

#include "common/Settings.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

// What one datagram asks of the agent.
struct AgentRequest {
    enum class Kind { Unreadable, GetConfig, Power };
    Kind kind = Kind::Unreadable;
    // For Power: the request, or empty when it has no usable id.
    std::optional<PowerRequest> power;
};

// Opens a datagram with the discovery key and IV and reads what it asks. Kept apart from the
// sockets so that any bytes a peer may send can be tried on it alone. Pure, safe on any thread.
AgentRequest ReadAgentRequest(const Settings& settings, const std::string& payload);

}  // namespace zelvar
