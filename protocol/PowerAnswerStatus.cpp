#include "protocol/PowerAnswerStatus.h"

#include <string>

#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

namespace {

std::optional<PowerAnswer> OpenPowerAnswer(const Settings& settings, std::string_view payload) {
    std::string opened;
    if (OpenMessage(settings.discoveryKey, std::string(payload), opened, settings.discoveryIv) !=
        0) {
        return std::nullopt;
    }
    return ReadPowerAnswer(opened);
}

}  // namespace

std::optional<int> ReadPowerAnswerStatus(const Settings& settings, std::string_view payload,
                                         std::string_view requestId) {
    const std::optional<PowerAnswer> answer = OpenPowerAnswer(settings, payload);
    // The id is a fresh random nonce: an answer to an earlier call, or one made up without
    // seeing this request, cannot carry it.
    if (!answer || answer->id != requestId) return std::nullopt;
    return answer->status;
}

PowerDatagramJudgement JudgePowerDatagram(const Settings& settings, const Ipv4Endpoint& device,
                                          const Ipv4Endpoint& source, std::size_t length,
                                          std::string_view payload, std::string_view requestId) {
    if (!(source == device)) return {PowerDatagramVerdict::OtherSource};
    if (length > kMaxPowerDatagram || payload.size() < length) {
        return {PowerDatagramVerdict::Oversized};
    }
    const std::optional<PowerAnswer> answer = OpenPowerAnswer(settings, payload.substr(0, length));
    if (!answer) return {PowerDatagramVerdict::Unreadable};
    if (answer->id != requestId) return {PowerDatagramVerdict::OtherRequest};
    return {PowerDatagramVerdict::Answer, answer->status};
}

}  // namespace zelvar
