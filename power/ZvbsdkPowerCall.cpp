#include "power/ZvbsdkPowerCall.h"

#include "zvbsdk/zvbsdk.h"

namespace zelvar {

namespace {

PowerLibraryDetail::Outcome OutcomeOf(int reason) {
    switch (reason) {
        case ZVB_REASON_ANSWERED:
            return PowerLibraryDetail::Outcome::Answered;
        case ZVB_REASON_NO_ANSWER:
            return PowerLibraryDetail::Outcome::NoAnswer;
        case ZVB_REASON_BAD_ANSWER:
            return PowerLibraryDetail::Outcome::BadAnswer;
        case ZVB_REASON_NOT_SENT:
            return PowerLibraryDetail::Outcome::NotSent;
        default:
            return PowerLibraryDetail::Outcome::NotReported;
    }
}

int SendDetailed(const char* address, int action, int* status, char* message, int messageSize,
                 const char* credential, PowerLibraryDetail* detail) {
    zvb_power_result result{};
    const int code = zvb_power_control_send_command_detailed(address, action, status, message,
                                                             messageSize, credential, &result);
    if (detail != nullptr) {
        detail->outcome = OutcomeOf(result.reason);
        detail->error = result.error;
    }
    return code;
}

}  // namespace

PowerLibraryCall ZvbsdkPowerCall() { return &SendDetailed; }

}  // namespace zelvar
