#pragma once

#include <cstddef>
#include <functional>
#include <span>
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

// One power command to one device through `send`, as every front end sends it: the credential
// the device's image takes, the call, the result rule with its reason, the call's time and the
// device's address. Blocks for the call; uses nothing but its arguments.
PowerResult SendPowerCommand(const PowerLibraryCall& send, const DeviceInfo& device,
                             PowerAction action, const Settings& settings);

// Reports the result of devices[index] once it is known.
using PowerBatchFinished = std::function<void(std::size_t index, const PowerResult& result)>;
// The same command to many devices with up to `inFlight` of them waiting at once; each device's
// result is what SendPowerCommand would have given. Calls `finished` once per device, on the
// calling thread, one call at a time, and returns when every device has its result.
using PowerBatchCall = std::function<void(std::span<const DeviceInfo> devices, PowerAction action,
                                          int inFlight, const PowerBatchFinished& finished)>;

// A batch of SendPowerCommand calls, one after another in the order given, whatever `inFlight`
// asks: for a library that has no batch call.
PowerBatchCall OneAfterAnother(PowerLibraryCall send, Settings settings);

}  // namespace zelvar
