#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// Why one device's power command ended as it did. The names are stable: scripts read them.
enum class PowerReason {
    Ok,             // "ok": the device did it (every status but 1 and 3)
    NoAnswer,       // "no-answer": nothing came within the library's time limit
    Rejected,       // "rejected": status 1, the device refused the credential
    DeviceError,    // "device-error": status 3
    BadAnswer,      // "bad-answer": only answers that could not be opened or read
    SendFailed,     // "send-failed": the request could not be sent (with the system's text)
    UnknownDevice,  // "unknown-device": the serial number is no longer in the device map
};

std::string_view PowerReasonName(PowerReason reason);
// The reason for a person, in one short sentence. `status` is the device's status (for
// DeviceError) and `error` the system's error text (for SendFailed).
std::u16string PowerReasonWords(PowerReason reason, int status, std::u16string_view error);

}  // namespace zelvar
