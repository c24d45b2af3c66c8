#pragma once

#include <optional>
#include <string>

#include "power/PowerAction.h"
#include "power/PowerReason.h"

namespace zelvar {

// How the power command to one device ended.
struct PowerResult {
    // By the library's result rule alone; the reason never changes it.
    bool success = false;
    PowerReason reason = PowerReason::NoAnswer;
    // The device's status when it answered readably.
    std::optional<int> status;
    // Time of the library call; 0 when no call was made.
    int elapsedMs = 0;
    // The address the command went to (empty for an unknown device).
    std::u16string ip;
    // The system's error text when the request could not be sent.
    std::u16string error;

    bool operator==(const PowerResult&) const = default;
};

// The reason in words for a person (see PowerReasonWords).
std::u16string PowerResultWords(const PowerResult& result);
// The address (when known) and the reason in words, one per line: what a front end shows about a
// device that failed.
std::u16string PowerResultSummary(const PowerResult& result);

// One line of the power log for a device's result (serial, IP, action, reason, status, ms, the
// system's error text); outside texts escaped and capped. Never the credential: it is not part of
// the result. Does nothing while the power log is off.
void LogPowerResult(const std::u16string& sn, PowerAction action, const PowerResult& result);

}  // namespace zelvar
