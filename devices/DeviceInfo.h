#pragma once

#include <string>

namespace zelvar {

// One device as the program knows it. A plain value type: copied, never shared. Build it with
// designated initialisers naming the fields that matter ({.sn = u"A1", .tags = u"rack;"}); the
// empty member initialisers let the others go unnamed without a warning.
struct DeviceInfo {
    std::u16string sn{};
    std::u16string tags{};
    std::u16string ip{};
    std::u16string agentVersion{};
    std::u16string model{};
    std::u16string manufacturer{};
    // Local time "%Y-%m-%d %H:%M:%S" of the last successful power command, or empty.
    std::u16string lastActivity{};

    bool operator==(const DeviceInfo&) const = default;
};

// "v2" for a device with an agent version, "v1" without; it also picks the power credential.
inline bool IsImageVersion2(const DeviceInfo& device) { return !device.agentVersion.empty(); }

}  // namespace zelvar
