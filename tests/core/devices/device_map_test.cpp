#include <gtest/gtest.h>

#include <vector>

#include "devices/DeviceMap.h"

namespace zelvar::test {
namespace {

std::vector<std::u16string> Keys(const DeviceMap& map) {
    std::vector<std::u16string> keys;
    for (const auto& [sn, record] : map) {
        EXPECT_EQ(sn, record.sn);
        keys.push_back(sn);
    }
    return keys;
}

DeviceInfo Device(std::u16string sn, std::u16string tags = {}) {
    DeviceInfo d;
    d.sn = std::move(sn);
    d.tags = std::move(tags);
    return d;
}

TEST(DeviceMap, WalksInOrdinalCodeUnitOrder) {
    DeviceMap map;
    for (auto sn : {u"A9", u"a1", u"B1", u"A10", u"Z1", u"\u00e91", u"A"}) {
        map.Assign(Device(sn));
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
    EXPECT_EQ(inserted, DeviceInfo{});
    EXPECT_EQ(map.Count(), 1u);
    inserted.sn = u"X";
    inserted.ip = u"10.0.0.1";
    EXPECT_EQ(map.LookupOrInsert(u"X").ip, u"10.0.0.1");
    EXPECT_EQ(map.Count(), 1u);
}

TEST(DeviceMap, AssignReplacesWholeRecordAndEraseRemoves) {
    DeviceMap map;
    DeviceInfo full = Device(u"S1", u"lab;");
    full.model = u"M";
    full.lastActivity = u"2023-05-17 14:03:59";
    map.Assign(full);
    map.Assign(Device(u"S1"));
    EXPECT_EQ(*map.Find(u"S1"), Device(u"S1"));
    EXPECT_TRUE(map.Erase(u"S1"));
    EXPECT_FALSE(map.Erase(u"S1"));
    EXPECT_TRUE(map.Empty());
    map.Assign(Device(u"S2"));
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
}

TEST(SearchFilter, MatchesSerialOrTagsCaseSensitively) {
    DeviceMap map;
    map.Assign(Device(u"X10"));
    map.Assign(Device(u"Y1", u"rack10;"));
    map.Assign(Device(u"Z2", u"lab;"));
    map.Assign(Device(u"W10", u"rack10;"));  // matches both ways, listed once
    struct Case {
        std::u16string text;
        std::vector<std::u16string> expected;
    };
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
