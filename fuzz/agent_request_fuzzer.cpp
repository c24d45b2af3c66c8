// What zelvar-agent does with a datagram from any peer: open it and read what it asks. The bytes
// are also read as an already opened plaintext; a power request that reads must read the same
// once written again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/AgentRequest.h"
#include "common/Settings.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/PowerMessages.h"

namespace {

using zelvar::PowerRequest;
using zelvar::fuzz::Require;

// The agent drops longer datagrams unread.
constexpr std::size_t kMaxDatagram = 1024;

void CheckRewritten(const PowerRequest& request) {
    const std::optional<PowerRequest> again =
        zelvar::ReadPowerRequest(zelvar::BuildPowerRequest(request));
    Require(again.has_value(), "a written request does not read");
    Require(again->id == request.id && again->epoch == request.epoch &&
                again->address == request.address && again->command == request.command &&
                again->credential == request.credential,
            "a written request reads differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) return 0;
    static const zelvar::Settings settings;
    const std::string payload(reinterpret_cast<const char*>(data), size);

    const zelvar::AgentRequest request = zelvar::ReadAgentRequest(settings, payload);
    Require(!request.power || request.kind == zelvar::AgentRequest::Kind::Power,
            "a power request read from another kind of message");
    if (request.power) CheckRewritten(*request.power);

    zelvar::ReadMessageAction(payload);
    if (const std::optional<PowerRequest> plain = zelvar::ReadPowerRequest(payload)) {
        Require(!plain->id.empty() && plain->id.size() <= zelvar::kMaxPowerRequestIdLength,
                "a request id outside its bounds");
        CheckRewritten(*plain);
    }
    return 0;
}
