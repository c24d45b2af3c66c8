#pragma once

#include "res/DialogTemplate.h"

namespace zelvar {

// The templates of the device dialogs (149, 151, 153, 158, 173), controls in template (tab) order.
const DialogTemplate& AddDeviceTemplate();
const DialogTemplate& DeleteDeviceTemplate();
const DialogTemplate& DeviceInfoTemplate();
const DialogTemplate& FailDeviceListTemplate();
const DialogTemplate& AddTagsTemplate();

}  // namespace zelvar
