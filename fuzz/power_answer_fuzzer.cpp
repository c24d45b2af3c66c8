// What libzvbsdk does with a datagram from the device it asked: open it and read it as the power
// answer to one request. The bytes are also read as an already opened plaintext; an answer that
// reads must read the same once written again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/Settings.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzIds.h"
#include "protocol/PowerAnswerStatus.h"
#include "protocol/PowerDatagramJudgement.h"
#include "protocol/PowerMessages.h"

using zelvar::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The exchange drops longer datagrams unread.
    if (size > zelvar::kMaxPowerDatagram) return 0;
    static const zelvar::Settings settings;
    const std::string_view payload(reinterpret_cast<const char*>(data), size);

    const std::optional<int> status =
        zelvar::ReadPowerAnswerStatus(settings, payload, zelvar::fuzz::kRequestId);
    // The batch's judgement of the same datagram from the device agrees with it.
    const zelvar::Ipv4Endpoint device{0x0500007f, 0x2841};
    const zelvar::PowerDatagramJudgement judged = zelvar::JudgePowerDatagram(
        settings, device, device, payload.size(), payload, zelvar::fuzz::kRequestId);
    Require((judged.verdict == zelvar::PowerDatagramVerdict::Answer) == status.has_value(),
            "the judgement and the answer status disagree");
    Require(!status || judged.status == *status, "the judged status differs");

    zelvar::ReadMessageAction(payload);
    if (const std::optional<zelvar::PowerAnswer> answer = zelvar::ReadPowerAnswer(payload)) {
        const std::optional<zelvar::PowerAnswer> again =
            zelvar::ReadPowerAnswer(zelvar::BuildPowerAnswer(*answer));
        Require(again.has_value(), "a written answer does not read");
        Require(again->id == answer->id && again->status == answer->status &&
                    again->power == answer->power,
                "a written answer reads differently");
    }
    return 0;
}
