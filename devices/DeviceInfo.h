#pragma once

#include <cstdint>
#include <optional>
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
    // The instant behind lastActivity, when known: the local text alone is ambiguous in the hour
    // that the end of daylight saving repeats, so a store writes these seconds back as long as
    // the text still shows them (see SetLastActivity).
    std::optional<int64_t> lastActivitySeconds{};

    // Records are equal when their seven texts are: the seconds only pin down what the text says.
    bool operator==(const DeviceInfo& other) const {
        return sn == other.sn && tags == other.tags && ip == other.ip &&
               agentVersion == other.agentVersion && model == other.model &&
               manufacturer == other.manufacturer && lastActivity == other.lastActivity;
    }
};

// "v2" for a device with an agent version, "v1" without; it also picks the power credential.
inline bool IsImageVersion2(const DeviceInfo& device) { return !device.agentVersion.empty(); }

// Sets both forms of the last activity from seconds since 1970-01-01 00:00:00 UTC; a number
// that has no local calendar time leaves it unknown (both empty).
void SetLastActivity(DeviceInfo& device, int64_t seconds);
// Copies the last activity (text and seconds) of one record into another.
inline void CopyLastActivity(const DeviceInfo& from, DeviceInfo& to) {
    to.lastActivity = from.lastActivity;
    to.lastActivitySeconds = from.lastActivitySeconds;
}
// The seconds a store writes for the record's last activity: its own seconds while the text
// still shows them, otherwise the text read as local time; nothing for an empty or malformed text.
std::optional<int64_t> StoredLastActivity(const DeviceInfo& device);

}  // namespace zelvar
