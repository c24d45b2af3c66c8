#pragma once

#include <functional>
#include <string>

#include "common/Settings.h"
#include "devices/DeviceInfo.h"

namespace zelvar {

// One power command to one device, with the arguments of zvb_power_control_send_command:
// address and credential as zero-terminated UTF-8, the action number, the status the library
// sets, and the caller's message buffer with its size. Called only on the power worker's thread;
// it blocks until the library returns.
using PowerLibraryCall = std::function<int(const char* address, int action, int* status,
                                           char* message, int messageSize, const char* credential)>;

inline constexpr int kPowerMessageBufferSize = 1024;

// A device without an agent version runs image v1 and takes the v1 credential.
const std::string& PowerCredentialFor(const DeviceInfo& device, const Settings& settings);

// The status counts only when the call itself returned 0; statuses 1 and 3 are refusals.
bool IsPowerCommandSuccess(int result, int status);

}  // namespace zelvar
