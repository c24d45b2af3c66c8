#pragma once

#include <string>

#include "devices/DeviceHistory.h"
#include "power/PowerAction.h"
#include "power/PowerResult.h"

namespace zelvar {

// The history's action name of a power command: power-off, power-reset, power-switch.
const char* PowerHistoryAction(PowerAction action);

// Fills the entry of one device's power command: its serial number and the address the command
// went to, the outcome (ok or failed), the reason's name, the time the call took, and the status
// or the system's error in the detail. Never the credential: the result does not hold it.
void DescribePowerResult(HistoryEntry& entry, const std::u16string& sn, const PowerResult& result);

}  // namespace zelvar
