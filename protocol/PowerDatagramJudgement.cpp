/*
 * Sorts a datagram by a chain of tests in which the first failure decides: sender, size, opening
 * and parsing, then request id. A foreign or overlong datagram is therefore never decrypted.
 */
#include "protocol/PowerDatagramJudgement.h"

#include <optional>

#include "protocol/PowerAnswerStatus.h"

namespace zelvar {

PowerDatagramJudgement JudgePowerDatagram(const Settings& settings, const Ipv4Endpoint& device,
                                          const Ipv4Endpoint& source, std::size_t length,
                                          std::string_view payload, std::string_view requestId) {
    if (!(source == device)) return {PowerDatagramVerdict::OtherSource};
    // 1024 bytes still pass, 1025 do not; a payload shorter than the reported length was cut.
    if (length > kMaxPowerDatagram || payload.size() < length) {
        return {PowerDatagramVerdict::Oversized};
    }
    const std::optional<PowerAnswer> answer = OpenPowerAnswer(settings, payload.substr(0, length));
    if (!answer) return {PowerDatagramVerdict::Unreadable};
    if (answer->id != requestId) return {PowerDatagramVerdict::OtherRequest};
    return {PowerDatagramVerdict::Answer, answer->status};
}

}  // namespace zelvar
