#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/DeviceInfo.h"

namespace zelvar {

// The JSON texts inside the sealed discovery datagrams. Pure functions, safe on any thread.

// The unformatted request {"epoch":"<seconds>","action":"get-config"} for the given time.
std::string BuildDiscoveryRequest(int64_t epochSeconds);
// The same for the current calendar time.
std::string BuildDiscoveryRequest();

// The records one answer gives; both empty when the answer was dropped. Tags and last activity
// are left empty: the worker carries them over when it merges.
struct DiscoveryAnswer {
    std::optional<DeviceInfo> wired;
    std::optional<DeviceInfo> wireless;
};

// Reads an opened answer. Member names match without regard to ASCII case (the first occurrence
// counts), values with regard to it; text after the first JSON value is ignored. The source
// address (dotted decimal) stands in for a missing wired address.
DiscoveryAnswer ReadDiscoveryAnswer(std::string_view plaintext, std::u16string_view sourceAddress);

}  // namespace zelvar
