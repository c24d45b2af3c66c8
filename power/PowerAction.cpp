/*
 * Holds the fixed tables behind a power run: the words its texts use for each action, and the
 * action behind each row of the Group Action box. Row numbers and enum values differ, so neither
 * can be cast to the other: row 0 gives Off (value 1), row 2 gives Switch (value 0).
 */
#include "power/PowerAction.h"

namespace zelvar {

const PowerActionWords& WordsOf(PowerAction action) {
    static const PowerActionWords kSwitch{u"Power-switching", u" switched", u"power-switch",
                                          u"switch", u"Power switch"};
    static const PowerActionWords kOff{u"Powering OFF", u" OFF", u"power OFF", u"OFF",
                                       u"Power OFF"};
    static const PowerActionWords kReset{u"Power-resetting", u"-reset", u"power-reset", u"reset",
                                         u"Power reset"};
    switch (action) {
        case PowerAction::Off:
            return kOff;
        case PowerAction::Reset:
            return kReset;
        case PowerAction::Switch:
            // Leaves by the return below, so a number outside the enum also gets the Switch words
            // and callers always have a valid reference.
            break;
    }
    return kSwitch;
}

std::optional<PowerAction> GroupActionAt(int index) {
    switch (index) {
        case 0:
            return PowerAction::Off;
        case 1:
            return PowerAction::Reset;
        case 2:
            return PowerAction::Switch;
        default:
            return std::nullopt;
    }
}

}  // namespace zelvar
