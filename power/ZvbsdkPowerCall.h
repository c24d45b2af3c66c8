#pragma once

#include "power/PowerLibrary.h"

namespace zelvar {

// The power library call of the front ends: libzvbsdk's detailed entry point, whose reason
// becomes the call's PowerLibraryDetail.
PowerLibraryCall ZvbsdkPowerCall();

}  // namespace zelvar
