/*
 * Puts a power command into a device's history entry: one function names the action, the other
 * copies the result's fields, turning UTF-16 texts into UTF-8.
 */
#include "power/PowerHistory.h"

#include "common/Utf.h"
#include "power/PowerReason.h"

namespace zelvar {

const char* PowerHistoryAction(PowerAction action) {
    switch (action) {
        case PowerAction::Off:
            return HistoryAction::kPowerOff;
        case PowerAction::Reset:
            return HistoryAction::kPowerReset;
        case PowerAction::Switch:
            return HistoryAction::kPowerSwitch;
    }
    return HistoryAction::kPowerSwitch;
}

void DescribePowerResult(HistoryEntry& entry, const std::u16string& sn, const PowerResult& result) {
    entry.sn = ToUtf8(sn);
    entry.ip = ToUtf8(result.ip);
    entry.outcome = result.success ? "ok" : "failed";
    entry.reason = std::string(PowerReasonName(result.reason));
    entry.durationMs = result.elapsedMs;
    // A status replaces the detail, while an error is appended to it. With no status, text already
    // in the entry stays, so pass an entry whose detail is empty.
    if (result.status) entry.detail = "status " + std::to_string(*result.status);
    if (!result.error.empty()) {
        entry.detail += (entry.detail.empty() ? "" : "; ") + ToUtf8(result.error);
    }
}

}  // namespace zelvar
