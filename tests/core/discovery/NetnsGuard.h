#pragma once

#include <net/if.h>

#include <cstring>

namespace zelvar::testing {

// True when loopback is the only interface, i.e. inside scripts/netns-run.sh: the one place
// where a test may broadcast.
inline bool InPrivateNetwork() {
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) return false;
    bool onlyLoopback = true;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (std::strcmp(n->if_name, "lo") != 0) onlyLoopback = false;
    }
    if_freenameindex(names);
    return onlyLoopback;
}

}  // namespace zelvar::testing
