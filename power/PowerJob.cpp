/*
 * Builds the work list of a power run and reads back the serial numbers still open.
 */
#include "power/PowerJob.h"

namespace zelvar {

PowerJob MakePowerJob(PowerAction action, const std::vector<std::u16string>& serials) {
    PowerJob job;
    for (const auto& sn : serials) {
        // Assigning by key folds duplicates: A1, B1, A1 gives two entries.
        job[sn] = PowerJobEntry{action, false};
    }
    return job;
}

std::vector<std::u16string> NotDoneSerials(const PowerJob& job) {
    std::vector<std::u16string> serials;
    for (const auto& [sn, entry] : job) {
        if (!entry.done) {
            serials.push_back(sn);
        }
    }
    return serials;
}

}  // namespace zelvar
