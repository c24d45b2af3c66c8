// The main() of GoogleTest programs that broadcast or send power commands: anywhere but inside
// scripts/netns-run.sh they run nothing and exit with 77, which ctest shows as "skipped". ctest
// runs such a program whole, so a GTEST_SKIP in it would pass unseen: with every test passed
// but one skipped, the program exits with 77 as well.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "tests/support/PrivateNetwork.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!zelvar::test::InPrivateNetwork()) {
        return zelvar::test::SkippedOutsidePrivateNetwork(argv[0]);
    }
    signal(SIGPIPE, SIG_IGN);
    const int failed = RUN_ALL_TESTS();
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (failed == 0 && skipped > 0) {
        std::fprintf(stderr, "%s: %d tests were skipped; the program counts as skipped\n", argv[0],
                     skipped);
        return 77;
    }
    return failed;
}
