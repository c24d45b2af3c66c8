/*
 * Judges from the interfaces that are up whether the program runs in a private network namespace,
 * and reports the skip when it does not.
 */
#include "tests/support/PrivateNetwork.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>

namespace zelvar::test {

bool InPrivateNetwork() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool only = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // lo may be listed several times, once per address; with nothing up the answer is true
        // too.
        if ((entry->ifa_flags & IFF_UP) != 0 && std::strcmp(entry->ifa_name, "lo") != 0) {
            only = false;
        }
    }
    freeifaddrs(list);
    return only;
}

int SkippedOutsidePrivateNetwork(const char* program) {
    std::fprintf(stderr, "%s: not in a private network namespace (run it through netns-run.sh)\n",
                 program);
    return 77;
}

}  // namespace zelvar::test
