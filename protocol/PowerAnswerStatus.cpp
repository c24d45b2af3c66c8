#include "protocol/PowerAnswerStatus.h"

#include <string>

#include "protocol/MessageSeal.h"

namespace zelvar {

std::optional<PowerAnswer> OpenPowerAnswer(const Settings& settings, std::string_view payload) {
    std::string opened;
    if (OpenMessage(settings.discoveryKey, std::string(payload), opened, settings.discoveryIv) !=
        0) {
        return std::nullopt;
    }
    return ReadPowerAnswer(opened);
}

std::optional<int> ReadPowerAnswerStatus(const Settings& settings, std::string_view payload,
                                         std::string_view requestId) {
    const std::optional<PowerAnswer> answer = OpenPowerAnswer(settings, payload);
    // The id is a fresh random nonce: an answer to an earlier call, or one made up without
    // seeing this request, cannot carry it.
    if (!answer || answer->id != requestId) return std::nullopt;
    return answer->status;
}

}  // namespace zelvar
