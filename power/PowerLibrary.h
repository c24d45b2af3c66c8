#pragma once

#include <functional>
#include <string>

#include "common/Settings.h"
#include "devices/DeviceInfo.h"
#include "power/PowerResult.h"

namespace zelvar {

// How a library call ended, as far as the library tells besides its result and status.
struct PowerLibraryDetail {
    enum class Outcome {
        NotReported,  // the library said nothing more: the result and status alone decide
        Answered,
        NoAnswer,
        BadAnswer,  // only unreadable answers came
        NotSent,    // `error` says why
    };
    Outcome outcome = Outcome::NotReported;
    std::string error;  // UTF-8
};

// One power command to one device, with the arguments of zvb_power_control_send_command:
// address and credential as zero-terminated UTF-8, the action number, the status the library
// sets, and the caller's message buffer with its size; the library also fills `detail` (never
// null) when it can tell more. Called only on the power worker's thread; it blocks until the
// library returns.
using PowerLibraryCall =
    std::function<int(const char* address, int action, int* status, char* message, int messageSize,
                      const char* credential, PowerLibraryDetail* detail)>;

inline constexpr int kPowerMessageBufferSize = 1024;

// A device without an agent version runs image v1 and takes the v1 credential.
const std::string& PowerCredentialFor(const DeviceInfo& device, const Settings& settings);

// The status counts only when the call itself returned 0; statuses 1 and 3 are refusals.
bool IsPowerCommandSuccess(int result, int status);

// The result of one call: success by the rule above, the reason from the status when the call
// returned 0 and from the library's detail otherwise. The elapsed time and the address are the
// caller's to fill.
PowerResult ClassifyPowerCall(int result, int status, const PowerLibraryDetail& detail);

}  // namespace zelvar
