/*
 * Exercises the map of device records keyed by serial number and the text filter that derives a
 * smaller map from it. Assign files a record under its own sn, and Keys reads a map back in
 * iteration order, so one comparison covers both content and order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/DeviceMap.h"

namespace zelvar::test {
namespace {

// Fails for an entry whose sn differs from its key, such as one fresh from LookupOrInsert.
std::vector<std::u16string> Keys(const DeviceMap& map) {
    std::vector<std::u16string> keys;
    for (const auto& [sn, record] : map) {
        EXPECT_EQ(sn, record.sn);
        keys.push_back(sn);
    }
    return keys;
}

TEST(DeviceMap, WalksInOrdinalCodeUnitOrder) {
    DeviceMap map;
    // A10 precedes A9 because '1' (0x31) is below '9' (0x39); likewise Z (0x5A) precedes a (0x61),
    // and U+00E9 comes last.
    for (auto sn : {u"A9", u"a1", u"B1", u"A10", u"Z1", u"\u00e91", u"A"}) {
        map.Assign(DeviceInfo{.sn = sn});
    }
    EXPECT_EQ(Keys(map),
              (std::vector<std::u16string>{u"A", u"A10", u"A9", u"B1", u"Z1", u"a1", u"\u00e91"}));
}

TEST(DeviceMap, LookupOrInsertInsertsEmptyButFindDoesNot) {
    DeviceMap map;
    EXPECT_EQ(map.Find(u"X"), nullptr);
    EXPECT_FALSE(map.Contains(u"X"));
    EXPECT_EQ(map.Count(), 0u);
    DeviceInfo& inserted = map.LookupOrInsert(u"X");
    // The key is not copied into the new record, so the caller must set sn itself.
    EXPECT_EQ(inserted, DeviceInfo{});
    EXPECT_EQ(map.Count(), 1u);
    inserted.sn = u"X";
    inserted.ip = u"10.0.0.1";
    EXPECT_EQ(map.LookupOrInsert(u"X").ip, u"10.0.0.1");
    EXPECT_EQ(map.Count(), 1u);
}

TEST(DeviceMap, AssignReplacesWholeRecordAndEraseRemoves) {
    DeviceMap map;
    map.Assign(DeviceInfo{
        .sn = u"S1", .tags = u"lab;", .model = u"M", .lastActivity = u"2023-05-17 14:03:59"});
    // Fields left out here must come back empty, not keep their earlier values.
    map.Assign(DeviceInfo{.sn = u"S1"});
    EXPECT_EQ(*map.Find(u"S1"), DeviceInfo{.sn = u"S1"});
    EXPECT_TRUE(map.Erase(u"S1"));
    EXPECT_FALSE(map.Erase(u"S1"));
    EXPECT_TRUE(map.Empty());
    map.Assign(DeviceInfo{.sn = u"S2"});
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
}

TEST(SearchFilter, MatchesSerialOrTagsCaseSensitively) {
    DeviceMap map;
    map.Assign(DeviceInfo{.sn = u"X10"});
    map.Assign(DeviceInfo{.sn = u"Y1", .tags = u"rack10;"});
    map.Assign(DeviceInfo{.sn = u"Z2", .tags = u"lab;"});
    map.Assign(DeviceInfo{.sn = u"W10", .tags = u"rack10;"});  // matches both ways, listed once
    struct Case {
        std::u16string text;
        std::vector<std::u16string> expected;
    };
    // Text is not trimmed, so " lab" misses "lab;", while empty text matches every record.
    const Case cases[] = {
        {u"10", {u"W10", u"X10", u"Y1"}},
        {u"x10", {}},
        {u"", {u"W10", u"X10", u"Y1", u"Z2"}},
        {u"lab", {u"Z2"}},
        {u" lab", {}},
    };
    for (const auto& c : cases) {
        const DeviceMap result = SearchFilter(map, c.text);
        EXPECT_EQ(Keys(result), c.expected);
    }
    EXPECT_EQ(map.Count(), 4u);
}

}  // namespace
}  // namespace zelvar::test
