// The devices that zelvar power and zelvar refresh act on, named by serial number: looked up in
// one open of the cache however many are named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CountedOpens.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using cli::DeviceChoice;
using test::Complete;
using test::CountedOpens;
using test::ExecSql;
using test::TempFolder;

// Converts in the given order, so the result can be compared directly with the std::string lists
// of the case table.
std::vector<std::string> Utf8(const std::vector<std::u16string>& texts) {
    std::vector<std::string> out;
    for (const std::u16string& text : texts) out.push_back(ToUtf8(text));
    return out;
}

TEST(DeviceChoice, SerialsAreLookedUpInOneOpenInSerialOrder) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    std::vector<DeviceInfo> stored;
    std::vector<std::string> many;
    // The serials run from R1000 to R1499, all with four digits, so their text order is also the
    // order of creation and `many` can serve as both the request and the expected result.
    for (int i = 0; i < 500; ++i) {
        const std::string sn = "R" + std::to_string(1000 + i);
        stored.push_back(Complete({.sn = FromUtf8(sn)}));
        many.push_back(sn);
    }
    ASSERT_TRUE(cache.StoreBatch(stored));
    // A row of another tool, under the 8-bit bytes of CAFÉ.
    ASSERT_TRUE(ExecSql(db,
                        "INSERT INTO DEVICEINFO(SN,IP) VALUES(CAST(X'434146C9' AS TEXT),"
                        "'10.0.0.1');"));

    // In "mixed", R1001 is named twice but chosen once, and r1000 is missing because the lookup
    // minds case. Both result lists are sorted rather than kept in the order asked: X2, X1 comes
    // back as X1, X2.
    const struct {
        const char* name;
        std::vector<std::string> serials;
        std::vector<std::string> chosen;
        std::vector<std::string> missing;
    } cases[] = {
        {"mixed",
         {"R1001", "MISSING", "R1000", "R1001", "CAF\u00C9", "r1000"},
         {"CAF\u00C9", "R1000", "R1001"},
         {"MISSING", "r1000"}},
        {"none there", {"X2", "X1"}, {}, {"X1", "X2"}},
        {"many", many, many, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceChoice choice;
        choice.serials = c.serials;
        std::vector<DeviceInfo> chosen;
        std::vector<std::u16string> missing;
        {
            // Made anew around the one call, so that the opens made while storing the rows stay
            // out of the count.
            const CountedOpens opens;
            ASSERT_TRUE(choice.Choose(cache, chosen, missing));
            EXPECT_EQ(opens.Count(), 1);
        }
        std::vector<std::u16string> sns;
        for (const DeviceInfo& device : chosen) {
            sns.push_back(device.sn);
            EXPECT_EQ(device.ip, device.sn == u"CAF\u00C9" ? u"10.0.0.1" : u"192.168.1.3");
        }
        EXPECT_EQ(Utf8(sns), c.chosen);
        EXPECT_EQ(Utf8(missing), c.missing);
    }
}

}  // namespace
}  // namespace zelvar::test
