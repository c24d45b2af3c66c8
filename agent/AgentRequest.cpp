/*
 * Opens one received payload with the discovery key and sorts it by its action text; a power
 * request is parsed further, and an action matching neither name leaves the kind Unreadable.
 */
#include "agent/AgentRequest.h"

#include "protocol/MessageSeal.h"

namespace zelvar {

AgentRequest ReadAgentRequest(const Settings& settings, const std::string& payload) {
    std::string opened;
    OpenMessage(settings.discoveryKey, payload, opened, settings.discoveryIv);
    const std::string action = ReadMessageAction(opened);

    AgentRequest request;
    if (action == "get-config") {
        request.kind = AgentRequest::Kind::GetConfig;
    } else if (action == kPowerRequestAction) {
        request.kind = AgentRequest::Kind::Power;
        request.power = ReadPowerRequest(opened);
    }
    return request;
}

}  // namespace zelvar
