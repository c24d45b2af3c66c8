#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// Where a scan sends its request besides the limited broadcast of each local address: one address
// (a host, or the directed broadcast address of a routed subnet) or every host address of a range
// in CIDR form. Addresses are in host byte order.
struct ScanTarget {
    std::string text;  // as written, for reports
    uint32_t first = 0;
    uint32_t count = 1;
    bool range = false;

    bool Contains(uint32_t address) const { return address - first < count; }
};

// A range may hold at most this many addresses (a /20); a larger one is refused, as a sweep of it
// would flood the routers on the way and take longer than the collection window.
inline constexpr uint32_t kMaxRangeAddresses = 4096;
// All targets of one scan together.
inline constexpr uint32_t kMaxTargetAddresses = 16384;

// "A.B.C.D" or "A.B.C.D/N". A range covers its host addresses: without the network and broadcast
// addresses for /0 to /30, both addresses of a /31, the one of a /32. Host bits set in the address
// are cleared. Empty with `error` saying why for anything else.
std::optional<ScanTarget> ParseScanTarget(std::string_view text, std::string& error);

// Address in host byte order as dotted decimal.
std::string Ipv4Text(uint32_t address);

}  // namespace zelvar
