#pragma once

#include <optional>
#include <string>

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

}  // namespace zelvar
