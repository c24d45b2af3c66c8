#pragma once

#include "common/Settings.h"
#include "power/PowerLibrary.h"
#include "zvbsdk/zvbsdk.h"

namespace zelvar {

// The power library call of the front ends: libzvbsdk's call with ZvbsdkOptions(settings), whose
// reason becomes the call's PowerLibraryDetail. The call keeps its own copy of the settings, so
// the library never reads the environment.
PowerLibraryCall ZvbsdkPowerCall(Settings settings);

// The library's options for these settings: their discovery key, IV and port, the library's own
// timing. The options point into `settings`, which must outlive every call that uses them.
zvb_options ZvbsdkOptions(const Settings& settings);

// libzvbsdk's batch call with ZvbsdkOptions(settings) and the credentials of `settings`; each
// device's result is classified as ZvbsdkPowerCall's would be.
PowerBatchCall ZvbsdkPowerBatch(Settings settings);

}  // namespace zelvar
