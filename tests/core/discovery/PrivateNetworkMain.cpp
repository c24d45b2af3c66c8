// The main() of the tests that scan: anywhere but inside scripts/netns-run.sh they run nothing
// and exit with 77, which ctest shows as "skipped".

#include <gtest/gtest.h>

#include <cstdio>

#include "NetnsGuard.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!zelvar::testing::InPrivateNetwork()) {
        std::fprintf(stderr, "not in a private network namespace: run through netns-run.sh\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
