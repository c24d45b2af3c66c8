#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvar {

// The number the power library receives unchanged.
enum class PowerAction : int32_t {
    Switch = 0,
    Off = 1,
    Reset = 2,
};

// How the texts of a run speak of an action. The leading blanks belong to the words.
struct PowerActionWords {
    std::u16string progressVerb;    // "Powering OFF"
    std::u16string suffix;          // " OFF": one device that succeeded
    std::u16string manyResultVerb;  // "power OFF": several devices were sent
    std::u16string oneFailedVerb;   // "OFF": one device that failed
    std::u16string caption;         // "Power OFF": the failed-devices dialog
};

const PowerActionWords& WordsOf(PowerAction action);

// The entries of the Group Action box, in the order the sorted box shows them:
// 0 "Power Off", 1 "Power Reset", 2 "Power Switch". Nothing for any other index.
std::optional<PowerAction> GroupActionAt(int index);

}  // namespace zelvar
