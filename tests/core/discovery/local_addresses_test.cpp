#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LocalAddresses.h"

namespace zelvar::test {
namespace {

// Run by ctest inside a namespace whose loopback got 127.0.0.3 and then 127.0.0.2.
TEST(LocalAddresses, SystemOrderLoopbackIncluded) {
    EXPECT_EQ(EnumerateLocalAddresses(),
              (std::vector<std::u16string>{u"127.0.0.1", u"127.0.0.3", u"127.0.0.2"}));
}

}  // namespace
}  // namespace zelvar::test
