#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace zelvar {

// One device the agent answers for. Owned and used by the AgentServer's one thread.
struct SimulatedDevice {
    std::string serial;
    in_addr address{};                // where it listens and answers from
    std::optional<in_addr> wired;     // reported IPaddress; empty leaves it out
    std::optional<in_addr> wireless;  // reported WirelessIPaddress; empty leaves it out
    bool powerOn = true;

    // The last power request seen, so that a retransmission is answered again instead of
    // acting twice (a Switch must not toggle back).
    std::string lastRequestId;
    bool lastAnswerSent = false;
    std::string lastAnswerPayload;  // sealed, ready to send again; empty for a silent device
};

}  // namespace zelvar
