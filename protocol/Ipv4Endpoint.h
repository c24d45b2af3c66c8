#pragma once

#include <cstdint>

namespace zelvar {

// An IPv4 address and port, both in network byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

}  // namespace zelvar
