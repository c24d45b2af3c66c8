// The main() of GoogleTest programs that broadcast or send power commands: anywhere but inside
// scripts/netns-run.sh they run nothing and exit with 77, which ctest shows as "skipped".

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/PrivateNetwork.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork(argv[0]);
    }
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
