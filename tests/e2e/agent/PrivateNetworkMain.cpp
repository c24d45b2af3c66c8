// The main() of the agent tests: they broadcast and send power commands, which may only happen
// inside scripts/netns-run.sh. Anywhere else the program does nothing and reports "skipped".

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

namespace {

// True when no interface but lo is up. A fresh namespace may hold fallback tunnel devices,
// which stay down.
bool OnlyLoopbackUp() {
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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!OnlyLoopbackUp()) {
        std::fprintf(stderr, "not in a private network namespace: run through netns-run.sh\n");
        return 77;
    }
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
