// Many last activities written at once by a command line power run, while other writers may
// have changed the same rows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

TEST(DeviceCacheActivities, SetsTheTimeAloneOfEachRowThatIsThere) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"A1", .tags = u"edited;", .ip = u"10.0.0.1"}),
                                  Complete({.sn = u"A3", .tags = u"t;", .ip = u"10.0.0.3"})}));
    // "CAFÉ" in Windows-1252, as other tools wrote it.
    ASSERT_TRUE(ExecSql(db,
                        "INSERT INTO DEVICEINFO VALUES(CAST(X'434146C9' AS TEXT), '10.0.0.4', "
                        "'', '', '', 'b;', NULL);"));
    const std::vector<ActivityUpdate> updates{
        {u"A1", u"2024-05-06 07:08:09"},
        {u"A2", u"2024-05-06 07:08:09"},  // deleted meanwhile: stays deleted
        {u"A3", u"not a time"},
        {u"CAF\u00C9", u"2024-05-06 07:08:10"},
    };
    std::vector<bool> stored{true};  // resized and filled by the call
    ASSERT_TRUE(cache.StoreLastActivities(updates, stored));
    EXPECT_EQ(stored, (std::vector<bool>{true, false, true, true}));
    // The file alone holds them: the log is folded in.
    EXPECT_EQ(QuerySql(db,
                       "SELECT hex(SN), IP, TAGS, ifnull(LASTACTIVITY, '') FROM DEVICEINFO "
                       "ORDER BY SN"),
              (SqlRows{{"4131", "10.0.0.1", "edited;", "1714979289"},
                       {"4133", "10.0.0.3", "t;", ""},
                       {"434146C9", "10.0.0.4", "b;", "1714979290"}}));
}

TEST(DeviceCacheActivities, AFileThatStaysLockedTakesNoneOfThem) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string(), std::chrono::milliseconds(50));
    ASSERT_TRUE(
        cache.StoreBatch({Complete({.sn = u"A1", .lastActivity = u"2020-03-01 00:00:00"})}));
    std::vector<bool> stored;
    {
        const LockingProcess other(db, LockingProcess::Kind::SqliteWriteTransaction);
        ASSERT_TRUE(other.Locked());
        EXPECT_FALSE(cache.StoreLastActivities(
            std::vector<ActivityUpdate>{{u"A1", u"2024-05-06 07:08:09"}}, stored));
    }
    EXPECT_EQ(stored, std::vector<bool>{false});
    EXPECT_EQ(QuerySql(db, "SELECT LASTACTIVITY FROM DEVICEINFO"), (SqlRows{{"1583020800"}}));
}

}  // namespace
}  // namespace zelvar::test
