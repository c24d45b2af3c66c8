#pragma once

#include <string>

namespace zelvar {

// The status text of a power run. `n` is the position while in progress and the number of
// successes in the result; `serial` is used only when total is 1.
std::u16string PowerStatusText(int total, int n, const std::u16string& verb, bool inProgress,
                               bool failed, const std::u16string& serial);

// The verb of the result text, chosen from the suffix of the device sent last.
std::u16string PowerResultVerb(const std::u16string& suffix, int total, bool anyFailed);

}  // namespace zelvar
