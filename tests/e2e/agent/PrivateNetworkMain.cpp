// The main() of the agent tests: they broadcast and send power commands, which may only happen
// inside scripts/netns-run.sh. Anywhere else the program does nothing and reports "skipped".

#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

namespace {

bool OnlyLoopback() {
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) return false;
    bool only = true;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (std::strcmp(n->if_name, "lo") != 0) only = false;
    }
    if_freenameindex(names);
    return only;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!OnlyLoopback()) {
        std::fprintf(stderr, "not in a private network namespace: run through netns-run.sh\n");
        return 77;
    }
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
