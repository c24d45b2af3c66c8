// A command line power run writes a success into the cache while the window may be editing the
// same rows: the success adds its time and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/PowerBatchRun.h"
#include "common/LocalTime.h"
#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using cli::PowerBatchRun;
using cli::PowerOutcome;
using test::Complete;
using test::ExecSql;
using test::QuerySql;
using test::SqlRows;
using test::TempFolder;

// The size of the cache's write-ahead log; 0 once it is folded (or when there is none).
std::uintmax_t LogBytes(const std::filesystem::path& db) {
    const std::filesystem::path log = db.string() + "-wal";
    return std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
}

// What another writer does to the device's row while its library call is under way.
enum class Meanwhile { Nothing, TagChanged, Deleted };

TEST(PowerBatchRun, SuccessWritesOnlyTheTimeOverWhatWasStoredMeanwhile) {
    const struct {
        const char* name;
        Meanwhile meanwhile;
        int status;  // set by the library call, which returns 0
        bool rowAfter;
        const char16_t* tagsAfter;
        bool timeWritten;
    } cases[] = {
        {"untouched", Meanwhile::Nothing, 0, true, u"old;", true},
        {"tag edited", Meanwhile::TagChanged, 0, true, u"edited;", true},
        {"deleted", Meanwhile::Deleted, 0, false, u"", false},
        {"refused, tag edited", Meanwhile::TagChanged, 1, true, u"edited;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const DeviceCache cache(folder.File("cache.db").string());
        const DeviceInfo device = Complete({.sn = u"P1",
                                            .tags = u"old;",
                                            .ip = u"127.0.0.1",
                                            .lastActivity = u"2020-01-02 03:04:05"});
        ASSERT_TRUE(cache.StoreBatch({device}));

        DeviceMap loaded;
        ASSERT_TRUE(cache.Load(loaded));
        const DeviceInfo chosen = *loaded.Find(u"P1");
        // The other writer acts inside the call: after the load, before the success is written.
        const auto send = [&](const char*, int, int* status, char*, int, const char*,
                              PowerLibraryDetail*) {
            if (c.meanwhile == Meanwhile::TagChanged) {
                DeviceInfo edited = chosen;
                edited.tags = u"edited;";
                EXPECT_TRUE(cache.StoreBatch({edited}));
            } else if (c.meanwhile == Meanwhile::Deleted) {
                std::vector<std::u16string> removed;
                EXPECT_TRUE(cache.RemoveBatch({u"P1"}, removed));
            }
            *status = c.status;
            return 0;
        };
        const std::u16string before = NowLocalTimeText();
        const std::vector<PowerOutcome> outcomes =
            PowerBatchRun(cache, OneAfterAnother(send, Settings{}), 1)
                .Run(PowerAction::Off, {chosen});
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].stored);
        EXPECT_EQ(outcomes[0].result.success, c.status == 0);

        // The run leaves the log to its command, which folds it once when it is done (a fold
        // here as well made two per command).
        EXPECT_GT(LogBytes(folder.File("cache.db")), 0u);
        ASSERT_TRUE(cache.FoldLog());
        EXPECT_EQ(LogBytes(folder.File("cache.db")), 0u);

        // Read from a copy of cache.db alone: the fold put every change into the file.
        const TempFolder elsewhere;
        std::filesystem::copy_file(folder.File("cache.db"), elsewhere.File("cache.db"));
        DeviceMap after;
        ASSERT_TRUE(DeviceCache(elsewhere.File("cache.db").string()).Load(after));
        const DeviceInfo* row = after.Find(u"P1");
        ASSERT_EQ(row != nullptr, c.rowAfter);
        if (row == nullptr) {
            continue;
        }
        EXPECT_EQ(row->tags, c.tagsAfter);
        EXPECT_EQ(row->ip, u"127.0.0.1");
        if (c.timeWritten) {
            EXPECT_EQ(row->lastActivity, outcomes[0].device.lastActivity);
            EXPECT_GE(row->lastActivity, before);  // the text sorts as the time does
        } else {
            EXPECT_EQ(row->lastActivity, u"2020-01-02 03:04:05");
        }
    }
}

TEST(PowerBatchRun, SuccessOfAnEightBitRowTimesThatRowInPlace) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    DeviceMap none;
    ASSERT_TRUE(cache.Load(none));
    // "CAFÉ" in Windows-1252, as other tools wrote it, tagged "Büro;".
    ASSERT_TRUE(ExecSql(db,
                        "INSERT INTO DEVICEINFO VALUES(CAST(X'434146C9' AS TEXT), '127.0.0.1', "
                        "'', '', '', CAST(X'42FC726F3B' AS TEXT), NULL);"));
    DeviceMap loaded;
    ASSERT_TRUE(cache.Load(loaded));
    const DeviceInfo* cafe = loaded.Find(u"CAF\u00C9");
    ASSERT_NE(cafe, nullptr);

    const auto send = [](const char*, int, int* status, char*, int, const char*,
                         PowerLibraryDetail*) {
        *status = 0;
        return 0;
    };
    const std::vector<PowerOutcome> outcomes =
        PowerBatchRun(cache, OneAfterAnother(send, Settings{}), 1).Run(PowerAction::Reset, {*cafe});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].result.success);
    EXPECT_TRUE(outcomes[0].stored);

    // Still the one 8-bit row, its tags as they were, now with a time.
    EXPECT_EQ(QuerySql(db, "SELECT hex(SN), hex(TAGS), LASTACTIVITY IS NOT NULL FROM DEVICEINFO"),
              (SqlRows{{"434146C9", "42FC726F3B", "1"}}));
}

// The cache stays locked past its busy timeout while the run ends: its successes are reported
// as not stored, and the file keeps the old times.
TEST(PowerBatchRun, SuccessesTheCacheDidNotTakeAreReportedNotStored) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string(), std::chrono::milliseconds(50));
    std::vector<DeviceInfo> devices;
    for (const char16_t* sn : {u"L1", u"L2", u"L3"}) {
        devices.push_back(
            Complete({.sn = sn,
                      .ip = sn == std::u16string_view(u"L2") ? u"127.0.0.2" : u"127.0.0.1",
                      .lastActivity = u"2020-01-02 03:04:05"}));
    }
    ASSERT_TRUE(cache.StoreBatch(devices));
    // The device at 127.0.0.2 (L2) refuses the credential; the others succeed.
    const auto send = [](const char* address, int, int* status, char*, int, const char*,
                         PowerLibraryDetail*) {
        *status = std::string_view(address) == "127.0.0.2" ? 1 : 0;
        return 0;
    };
    std::vector<PowerOutcome> outcomes;
    {
        const LockingProcess other(db, LockingProcess::Kind::SqliteWriteTransaction);
        ASSERT_TRUE(other.Locked());
        outcomes = PowerBatchRun(cache, OneAfterAnother(send, Settings{}), 16)
                       .Run(PowerAction::Off, devices);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    for (const PowerOutcome& outcome : outcomes) {
        SCOPED_TRACE(ToUtf8(outcome.device.sn));
        EXPECT_EQ(outcome.result.success, outcome.device.sn != u"L2");
        // Only a success has a time to store.
        EXPECT_EQ(outcome.stored, !outcome.result.success);
    }
    EXPECT_EQ(QuerySql(db, "SELECT DISTINCT LASTACTIVITY FROM DEVICEINFO"),
              (SqlRows{{"1577934245"}}));
}

}  // namespace
}  // namespace zelvar::test
