#pragma once

#include <optional>
#include <string>
#include <vector>

#include "power/PowerJob.h"

namespace zelvar {

// What a retry of an existing job hands to the start of a run.
struct PowerRetryPlan {
    int count = 0;
    // The action of the job's first entry in key order: it names the whole retry.
    PowerAction action = PowerAction::Switch;
    // The one device's serial number when count is 1, else empty.
    std::u16string serial;

    bool operator==(const PowerRetryPlan&) const = default;
};

// The action of the first entry in key order, done or not; nothing for an empty job.
std::optional<PowerAction> FirstEntryAction(const PowerJob& job);

// "Try Again": every entry not done, the serial number of the last of them. Nothing when the job
// is empty or every entry is done, so that no run over zero devices starts.
std::optional<PowerRetryPlan> PlanTryAgain(const PowerJob& job);

// Equality of serial numbers ignoring the case of the ASCII letters.
bool SerialEqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// "View Detail" after the user chose devices: every entry not done whose serial number equals
// one of `chosen` ignoring case is retried; every other entry not done becomes done, so that
// neither this retry nor a later "Try Again" sends it. When nothing matches, the job is left as
// it is and nothing is returned.
std::optional<PowerRetryPlan> SelectForRetry(PowerJob& job,
                                             const std::vector<std::u16string>& chosen);

}  // namespace zelvar
