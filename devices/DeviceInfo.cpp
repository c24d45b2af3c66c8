/*
 * Keeps the local text and the UTC seconds of a device's last activity in step, and works out
 * which seconds to store when they differ.
 */
#include "devices/DeviceInfo.h"

#include "common/LocalTime.h"

namespace zelvar {

void SetLastActivity(DeviceInfo& device, int64_t seconds) {
    device.lastActivity = FormatLocalTime(seconds);
    device.lastActivitySeconds =
        device.lastActivity.empty() ? std::nullopt : std::optional<int64_t>(seconds);
}

std::optional<int64_t> StoredLastActivity(const DeviceInfo& device) {
    if (device.lastActivity.empty()) return std::nullopt;
    // Seconds that no longer produce the text are ignored: a changed text wins.
    if (device.lastActivitySeconds &&
        FormatLocalTime(*device.lastActivitySeconds) == device.lastActivity) {
        return device.lastActivitySeconds;
    }
    return ParseLocalTime(device.lastActivity);
}

}  // namespace zelvar
