/*
 * Works out which entries of an existing job a retry covers and what its start should show.
 * PlanTryAgain only reads the job. SelectForRetry also changes it, because the run that follows
 * takes every entry not done and knows nothing of the user's choice.
 */
#include "power/PowerRetry.h"

#include <algorithm>

namespace zelvar {

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

bool IsChosen(const std::u16string& sn, const std::vector<std::u16string>& chosen) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const std::u16string& candidate) {
        return SerialEqualsIgnoringCase(sn, candidate);
    });
}

}  // namespace

std::optional<PowerAction> FirstEntryAction(const PowerJob& job) {
    if (job.empty()) {
        return std::nullopt;
    }
    return job.begin()->second.action;
}

std::optional<PowerRetryPlan> PlanTryAgain(const PowerJob& job) {
    const auto action = FirstEntryAction(job);
    if (!action) {
        return std::nullopt;
    }
    PowerRetryPlan plan{0, *action, {}};
    // Overwritten at each hit, so it identifies the device only when the count ends at 1.
    std::u16string last;
    for (const auto& [sn, entry] : job) {
        if (!entry.done) {
            ++plan.count;
            last = sn;
        }
    }
    if (plan.count == 0) {
        return std::nullopt;
    }
    if (plan.count == 1) {
        plan.serial = last;
    }
    return plan;
}

bool SerialEqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // The form with both end iterators also compares lengths: AB1 equals ab1, but not ab12.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

std::optional<PowerRetryPlan> SelectForRetry(PowerJob& job,
                                             const std::vector<std::u16string>& chosen) {
    const auto action = FirstEntryAction(job);
    if (!action) {
        return std::nullopt;
    }
    PowerRetryPlan plan{0, *action, {}};
    std::u16string remembered;
    for (const auto& [sn, entry] : job) {
        if (!entry.done && IsChosen(sn, chosen)) {
            ++plan.count;
            remembered = sn;
        }
    }
    if (plan.count == 0) {
        return std::nullopt;
    }
    // Reached only with at least one match. With A, B and C not done and only b chosen, A and C
    // become done here, and the plan carries count 1 and serial B.
    for (auto& [sn, entry] : job) {
        if (!entry.done && !IsChosen(sn, chosen)) {
            entry.done = true;
        }
    }
    if (plan.count == 1) {
        plan.serial = remembered;
    }
    return plan;
}

}  // namespace zelvar
