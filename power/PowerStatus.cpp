/*
 * Turns the figures of a power run into the text of the status line. PowerStatusText picks a
 * string by phase, number of devices and outcome. For a result, the worker first gets the verb
 * from PowerResultVerb, so the two must agree on which verb means what.
 */
#include "power/PowerStatus.h"

#include "common/TextFormat.h"
#include "power/PowerAction.h"
#include "res/StringTable.h"

namespace zelvar {

std::u16string PowerStatusText(int total, int n, const std::u16string& verb, bool inProgress,
                               bool failed, const std::u16string& serial) {
    if (inProgress) {
        if (total == 1) {
            return FormatText(LoadResString(IDS_PROGRESS_ONE), {verb, serial});
        }
        // Total 5 at position 2 passes 5, 2, 5 after the verb.
        return FormatText(LoadResString(IDS_PROGRESS_MANY), {verb, Arg(total), Arg(n), Arg(total)});
    }
    // The two strings take the verb and the serial number in opposite order.
    if (total == 1) {
        return failed ? FormatText(LoadResString(IDS_RESULT_ONE_FAILED), {verb, serial})
                      : FormatText(LoadResString(IDS_RESULT_ONE_OK), {serial, verb});
    }
    if (failed) {
        if (n == 0) {
            return FormatText(LoadResString(IDS_RESULT_MANY_ALL_FAILED), {verb, Arg(total)});
        }
        // Here n counts successes, so total 5 with n 3 reports 2 of 5 failed.
        return FormatText(LoadResString(IDS_RESULT_MANY_SOME_FAILED),
                          {verb, Arg(total - n), Arg(total)});
    }
    // PowerResultVerb keeps this suffix for several switched devices when none failed; the string
    // then needs no verb.
    if (verb == WordsOf(PowerAction::Switch).suffix) {
        return FormatText(LoadResString(IDS_RESULT_MANY_SWITCHED), {Arg(total)});
    }
    return FormatText(LoadResString(IDS_RESULT_MANY_OK), {Arg(total), verb});
}

std::u16string PowerResultVerb(const std::u16string& suffix, int total, bool anyFailed) {
    for (const auto action : {PowerAction::Switch, PowerAction::Off, PowerAction::Reset}) {
        const PowerActionWords& words = WordsOf(action);
        if (suffix != words.suffix) {
            continue;
        }
        if (total >= 2) {
            // A switch of several devices that all succeeded has a text of its own.
            return (!anyFailed && action == PowerAction::Switch) ? words.suffix
                                                                 : words.manyResultVerb;
        }
        return anyFailed ? words.oneFailedVerb : words.suffix;
    }
    return suffix;
}
}  // namespace zelvar
