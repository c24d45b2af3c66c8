#include "power/PowerLibrary.h"

namespace zelvar {

const std::string& PowerCredentialFor(const DeviceInfo& device, const Settings& settings) {
    return IsImageVersion2(device) ? settings.powerCredentialV2 : settings.powerCredentialV1;
}

bool IsPowerCommandSuccess(int result, int status) {
    return result == 0 && status != 1 && status != 3;
}

}  // namespace zelvar
