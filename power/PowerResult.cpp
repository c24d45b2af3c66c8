/*
 * Words a finished PowerResult for its two readers: sentences for a person, and a single line of
 * named fields for the power log.
 */
#include "power/PowerResult.h"

#include "common/Log.h"

namespace zelvar {

std::u16string PowerResultWords(const PowerResult& result) {
    // Of the reasons, only DeviceError prints the status, so the -1 for a missing one shows up in
    // no other sentence.
    return PowerReasonWords(result.reason, result.status.value_or(-1), result.error);
}

std::u16string PowerResultSummary(const PowerResult& result) {
    // Without an address the line break goes too, so the text never starts with an empty line.
    return result.ip.empty() ? PowerResultWords(result)
                             : result.ip + u"\n" + PowerResultWords(result);
}

namespace {

const char* ActionName(PowerAction action) {
    switch (action) {
        case PowerAction::Switch:
            return "switch";
        case PowerAction::Off:
            return "off";
        case PowerAction::Reset:
            return "reset";
    }
    return "?";
}

}  // namespace

void LogPowerResult(const std::u16string& sn, PowerAction action, const PowerResult& result) {
    // Checked first, so no text is converted or joined while the log is off.
    if (!LogEnabled(LogCategory::Power)) return;
    // The status field depends on a status being present, not on its value: status 0 is still
    // written.
    WriteLog(LogCategory::Power,
             "power result sn=" + LogField(sn) + " ip=" + LogField(result.ip) + " action=" +
                 ActionName(action) + " reason=" + std::string(PowerReasonName(result.reason)) +
                 (result.status ? " status=" + std::to_string(*result.status) : "") +
                 " ms=" + std::to_string(result.elapsedMs) +
                 (result.error.empty() ? "" : " error=" + LogField(result.error)));
}

}  // namespace zelvar
