#pragma once

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

namespace zelvar::testing {

// True when no interface but lo is up, i.e. inside scripts/netns-run.sh: the one place where a
// test may broadcast. A fresh namespace may hold fallback tunnel devices, which stay down.
inline bool InPrivateNetwork() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool only = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) != 0 && std::strcmp(entry->ifa_name, "lo") != 0) {
            only = false;
        }
    }
    freeifaddrs(list);
    return only;
}

}  // namespace zelvar::testing
