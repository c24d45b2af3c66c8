#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "power/PowerAction.h"
#include "power/PowerResult.h"

namespace zelvar {

struct PowerJobEntry {
    PowerJobEntry() = default;
    PowerJobEntry(PowerAction entryAction, bool entryDone) : action(entryAction), done(entryDone) {}

    PowerAction action = PowerAction::Switch;
    // Set when the command succeeded, or when the user left the device out of a retry.
    bool done = false;
    // How the command to the device last ended, once it has been sent.
    std::optional<PowerResult> last;

    bool operator==(const PowerJobEntry&) const = default;
};

// Serial number -> entry, in the DeviceMap's ordinal UTF-16 order (A10 < A9 < B1 < a1).
using PowerJob = std::map<std::u16string, PowerJobEntry>;

// A fresh job: one not-done entry per distinct serial number.
PowerJob MakePowerJob(PowerAction action, const std::vector<std::u16string>& serials);

// Serial numbers of the entries not done, in key order.
std::vector<std::u16string> NotDoneSerials(const PowerJob& job);

}  // namespace zelvar
