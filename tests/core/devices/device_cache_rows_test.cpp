// Rows as every path of the cache addresses them: 8-bit rows, instants in the hour that daylight
// saving repeats, look-ups by key and in the map's order, and why an open or a load failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/Utf.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReadOnlyRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TimeZoneScope.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;

// It ends with a semicolon so that tests can append more SQL. It sets no user_version, so a file
// made from it alone keeps SQLite's default of 0.
constexpr const char* kTable =
    "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT NULL,MANUFACTURER "
    "TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),LASTACTIVITY INT);";

// hex() shows the serial's raw bytes, so 434146C9 and 434146C389 stay distinct here although both
// read as CAFÉ. A NULL time comes out as an empty string. There is no WHERE clause, so a duplicate
// row left beside the right one also fails the comparison.
constexpr const char* kStoredBytes =
    "SELECT hex(SN), TAGS, ifnull(LASTACTIVITY, '') FROM DEVICEINFO ORDER BY SN";

// Every path that addresses one device acts on the row of its 8-bit serial number: CAF\xC9,
// written by another tool, is the device CAFÉ. A whole store rewrites the row in UTF-8; a change
// of one column keeps the row's bytes; a removal leaves none.
TEST(DeviceCacheRows, AnEightBitRowIsOneDeviceOnEveryPath) {
    // É is the single byte C9 in Windows-1252 and the two bytes C3 89 in UTF-8. The expected rows
    // below use this to tell a kept row (434146C9) from a rewritten one (434146C389).
    const std::u16string cafe = u"CAF\u00C9";
    const struct {
        const char* name;
        // Gives true when the operation succeeded and also reported what it should have; the rows
        // in the file are compared separately.
        std::function<bool(const DeviceCache&)> operation;
        SqlRows expected;
    } cases[] = {
        {"store (window's writer)",
         [&](const DeviceCache& cache) {
             // WaitIdle has to come before the return, because the loop queries the file right
             // after the operation. The true says nothing about the store itself; that is left to
             // the row comparison.
             CacheWriter writer(cache);
             writer.Store(Complete({.sn = cafe, .tags = u"new;"}));
             writer.WaitIdle();
             return true;
         },
         {{"434146C389", "new;", ""}}},
        {"remove (window's writer)",
         [&](const DeviceCache& cache) {
             CacheWriter writer(cache);
             writer.Remove(cafe);
             writer.WaitIdle();
             return true;
         },
         {}},
        {"store",
         [&](const DeviceCache& cache) { return !!cache.Store(Complete({.sn = cafe})); },
         {{"434146C389", "", ""}}},
        {"last activity",
         [&](const DeviceCache& cache) {
             // Success and a matched row are two different answers, so both are required. In UTC
             // 00:01:40 is 60 + 40 = 100 seconds after the epoch, which is the 100 expected in the
             // row.
             bool updated = false;
             return cache.StoreLastActivity({.sn = cafe, .lastActivity = u"1970-01-01 00:01:40"},
                                            &updated) &&
                    updated;
         },
         {{"434146C9", "old;", "100"}}},
        {"tags",
         [&](const DeviceCache& cache) {
             // The 7 in the expected row shows that the time planted beside the tags is left
             // alone.
             bool updated = false;
             return cache.StoreTags(cafe, u"x;", &updated) && updated;
         },
         {{"434146C9", "x;", "7"}}},
        {"delete",
         [&](const DeviceCache& cache) {
             // The list of removed serials must hold the decoded text, not the raw bytes, so that
             // a caller can match it with its own records.
             std::vector<std::u16string> removed;
             return cache.RemoveBatch({cafe}, removed) && removed == std::vector{cafe};
         },
         {}},
        {"look-up by key",
         [&](const DeviceCache& cache) {
             // The two reading cases expect the planted row back unchanged: a look-up must not
             // convert the bytes it finds.
             std::optional<DeviceInfo> found;
             return cache.Find(cafe, found) && found && found->tags == u"old;";
         },
         {{"434146C9", "old;", "7"}}},
        {"search",
         [&](const DeviceCache& cache) {
             // The search text is É alone. Compared as UTF-8 bytes, C3 89 would not be found in a
             // row that holds C9, so a hit needs the decoded serial.
             std::vector<std::u16string> seen;
             const bool read = !!cache.ForEach(u"\u00C9", [&](const DeviceInfo& device) {
                 seen.push_back(device.sn);
                 return true;
             });
             return read && seen == std::vector{cafe};
         },
         {{"434146C9", "old;", "7"}}},
    };
    // The last activity case turns a local time into seconds, and its expected 100 holds only in
    // UTC.
    const TimeZoneScope zone("UTC");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto db = folder.File("cache.db");
        // CAST of a blob to TEXT keeps the bytes and changes only the type, which plants text that
        // is not valid UTF-8: C9 opens a two-byte sequence that never follows. The values old; and
        // 7 are there to show which columns an operation touched.
        ASSERT_TRUE(ExecSql(
            db, std::string(kTable) +
                    "INSERT INTO DEVICEINFO VALUES(CAST(X'434146C9' AS TEXT),'10.0.0.1','M','X',"
                    "'',CAST('old;' AS TEXT),7);"));
        const DeviceCache cache(db.string());
        EXPECT_TRUE(c.operation(cache));
        EXPECT_EQ(QuerySql(db, kStoredBytes), c.expected);
    }
}

// 02:30 on 26 October 2025 happens twice in Berlin; each instant stays itself on every trip
// through the cache that the window makes.
TEST(DeviceCacheRows, TheRepeatedHourKeepsItsInstantOnEveryTrip) {
    // The zone stays set for the whole test, since both the load and the store convert through it.
    const TimeZoneScope zone("Europe/Berlin");
    const struct {
        const char* name;
        // The record is passed by value, so a trip may edit it freely. The return type is void
        // because ASSERT_TRUE needs that; a failed assertion leaves only the trip, and the row is
        // still compared afterwards.
        std::function<void(const DeviceCache&, DeviceInfo loaded)> trip;
    } trips[] = {
        {"load and store again",
         [](const DeviceCache& cache, DeviceInfo loaded) { ASSERT_TRUE(cache.Store(loaded)); }},
        {"tag edit through the window's writer",
         [](const DeviceCache& cache, DeviceInfo loaded) {
             loaded.tags = u"edited;";
             CacheWriter writer(cache);
             writer.Store(loaded);
             writer.WaitIdle();
         }},
        {"last activity of the loaded record",
         [](const DeviceCache& cache, DeviceInfo loaded) {
             ASSERT_TRUE(cache.StoreLastActivity(loaded));
         }},
        {"batch store", [](const DeviceCache& cache,
                           DeviceInfo loaded) { ASSERT_TRUE(cache.StoreBatch({loaded})); }},
    };
    // 1761438600 is 00:30 UTC, shown as 02:30 in summer time (+2). 1761442200 is 3600 seconds
    // later, 01:30 UTC, and again shown as 02:30, now in winter time (+1).
    for (const char* seconds : {"1761438600", "1761442200"}) {
        for (const auto& t : trips) {
            SCOPED_TRACE(std::string(t.name) + " at " + seconds);
            TempFolder folder;
            const auto db = folder.File("cache.db");
            // The seconds are planted by SQL, so the starting instant does not depend on the
            // conversion under test.
            ASSERT_TRUE(ExecSql(db, std::string(kTable) +
                                        "INSERT INTO DEVICEINFO VALUES('D1','10.0.0.1','','','',"
                                        "''," +
                                        seconds + ");"));
            const DeviceCache cache(db.string());
            std::optional<DeviceInfo> loaded;
            // Find can succeed without finding a row, so the optional is checked as well before it
            // is dereferenced.
            ASSERT_TRUE(cache.Find(u"D1", loaded));
            ASSERT_TRUE(loaded);
            // Both instants must give this same text, which is why the text alone cannot decide
            // what is written back.
            EXPECT_EQ(loaded->lastActivity, u"2025-10-26 02:30:00");
            t.trip(cache, *loaded);
            EXPECT_EQ(QuerySql(db, "SELECT LASTACTIVITY FROM DEVICEINFO"), (SqlRows{{seconds}}));
        }
    }
}

// The map's order (UTF-16 code units: U+1F600 before U+FFFD, though its UTF-8 sorts after) and
// the search box's rule (case-sensitive, % and _ plain characters), streamed from the file.
TEST(DeviceCacheRows, ForEachGivesTheMapsOrderAndTheSearchRule) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    // The serials are stored out of order, so the order seen later cannot be the order of
    // insertion.
    ASSERT_TRUE(cache.StoreBatch({
        Complete({.sn = u"A9"}),
        Complete({.sn = u"A10", .tags = u"50%_off;"}),
        Complete({.sn = u"a1"}),
        Complete({.sn = u"B1", .tags = u"rack10;"}),
        Complete({.sn = u"X\uFFFD"}),
        Complete({.sn = u"X\U0001F600"}),
        Complete({.sn = u"X10"}),
    }));
    // This row is Z followed by the lone byte C9. It goes in by SQL, as a store would write É in
    // UTF-8, and only after StoreBatch has created the table. It must decode to ZÉ and take its
    // place by that text.
    ASSERT_TRUE(ExecSql(
        db, "INSERT INTO DEVICEINFO VALUES(CAST(X'5AC9' AS TEXT),'10.0.0.1','','','','',NULL);"));
    // Collects the serials in the order in which they are visited. The visitor returns true to ask
    // for the next record.
    const auto visit = [&](std::u16string_view search) {
        std::vector<std::u16string> seen;
        EXPECT_TRUE(cache.ForEach(search, [&](const DeviceInfo& device) {
            seen.push_back(device.sn);
            return true;
        }));
        return seen;
    };
    DeviceMap loaded;
    ASSERT_TRUE(cache.Load(loaded));
    EXPECT_EQ(visit(u""), Serials(loaded));
    // Comparing with the map alone would miss a mistake the two share, so the order is also
    // written out. A10 precedes A9 because 1 sorts before 9, and a1 is last because small letters
    // follow capitals. U+1F600 starts with the unit D83D, which is below FFFD.
    EXPECT_EQ(visit(u""), (std::vector<std::u16string>{u"A10", u"A9", u"B1", u"X10", u"X\U0001F600",
                                                       u"X\uFFFD", u"Z\u00C9", u"a1"}));
    // A search looks into tags as well as serials: 10 finds B1 through rack10; and % finds A10
    // through 50%_off;. As SQL wildcards, % and _ would match far more than A10.
    const struct {
        const char16_t* search;
        std::vector<std::u16string> expected;
    } searches[] = {
        {u"10", {u"A10", u"B1", u"X10"}},
        {u"x10", {}},
        {u"A", {u"A10", u"A9"}},
        {u"%", {u"A10"}},
        {u"_", {u"A10"}},
        {u"\u00C9", {u"Z\u00C9"}},
        {u"\U0001F600", {u"X\U0001F600"}},
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(ToUtf8(s.search));
        EXPECT_EQ(visit(s.search), s.expected);
        // The filter over the loaded map has to agree with the walk through the file, so that both
        // ways of searching show the same devices.
        EXPECT_EQ(Serials(SearchFilter(loaded, s.search)), s.expected);
    }
    // A visitor that stops ends the walk.
    int visited = 0;
    // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops, so two of the
    // eight rows are visited. Stopping early still counts as success.
    EXPECT_TRUE(cache.ForEach(u"", [&](const DeviceInfo&) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

// Why an operation could not use the file, told apart; a reader never creates a file.
TEST(DeviceCacheRows, AFailedOpenSaysWhy) {
    // Reading and writing differ only for a missing file: a reader reports it, a writer creates
    // it. A missing folder stays a problem for both, since the writer does not create folders.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& db)> plant;
        CacheProblem reading;
        CacheProblem writing;
    } cases[] = {
        {"missing file", [](const auto&) {}, CacheProblem::Missing, CacheProblem::None},
        {"missing folder", [](const auto&) {}, CacheProblem::Missing, CacheProblem::Missing},
        {"a folder", [](const auto& db) { std::filesystem::create_directory(db); },
         CacheProblem::Folder, CacheProblem::Folder},
        {"not a database", [](const auto& db) { WriteBytes(db, std::string(4096, 'x')); },
         CacheProblem::NotADatabase, CacheProblem::NotADatabase},
        {"newer release",
         [](const auto& db) {
             // A new file gets version 1 from the cache, so 9 stands for a layout it does not
             // know, even though the table itself looks familiar.
             ASSERT_TRUE(ExecSql(db, std::string(kTable) + "PRAGMA user_version=9;"));
         },
         CacheProblem::TooNew, CacheProblem::TooNew},
        {"locked by another program", [](const auto& db) { ASSERT_TRUE(ExecSql(db, kTable)); },
         CacheProblem::Busy, CacheProblem::Busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = c.name;
        const auto db = name == "missing folder" ? folder.Path() / "absent" / "cache.db"
                                                 : folder.File("cache.db");
        c.plant(db);
        // Declared outside the if so that the lock lasts through the reads and the store. It is
        // destroyed before the folder that holds the locked file.
        std::optional<LockingProcess> lock;
        if (name == "locked by another program") {
            lock.emplace(db, LockingProcess::Kind::WholeFileLock);
            ASSERT_TRUE(lock->Locked());
        }
        // A folder in place of the file has no bytes to compare.
        const auto digest = [&] {
            return std::filesystem::is_directory(db) ? decltype(FolderDigest(folder.Path())){}
                                                     : FolderDigest(folder.Path());
        };
        const auto before = digest();
        // The short wait keeps the locked case from holding up the test.
        const DeviceCache cache(db.string(), 200ms);
        std::optional<DeviceInfo> found;
        // The reads come before the store, because in the missing file case the store creates the
        // file and they would no longer report Missing.
        EXPECT_EQ(cache.Find(u"A", found).problem, c.reading);
        EXPECT_EQ(cache.ForEach(u"", [](const DeviceInfo&) { return true; }).problem, c.reading);
        EXPECT_EQ(digest(), before) << "a reader changed the folder";
        const CacheResult stored = cache.StoreBatch({Complete({.sn = u"A"})});
        EXPECT_EQ(stored.problem, c.writing) << stored.Reason();
        // A store that fails must leave the folder as it was and have a reason to show. A
        // successful one changes the folder, so the digest is not compared then.
        if (c.writing != CacheProblem::None) {
            EXPECT_EQ(digest(), before);
            EXPECT_FALSE(stored.Reason().empty());
        }
    }
}

// The window's load goes on without its cache, and says why in its log.
TEST(DeviceCacheRows, TheWindowsLoadLogsWhyItFailed) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    WriteBytes(db, std::string(4096, 'x'));
    // The capture has to exist before the load, whose message it is meant to catch.
    const LogCapture log(LogCategory::Cache);
    DeviceMap devices;
    const CacheResult loaded = DeviceCache(db.string()).Load(devices);
    EXPECT_EQ(loaded.problem, CacheProblem::NotADatabase);
    EXPECT_TRUE(devices.Empty());
    // One entry must hold both texts: that the load was given up and why.
    EXPECT_EQ(log.Matching({"load given up", "not a device cache"}).size(), 1u);
}

// A cache in a folder this user cannot write is still read, once its writer has folded the log
// into the file as every front end does when it is done.
TEST(DeviceCacheRows, AReadOnlyFolderIsStillRead) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"A", .tags = u"lab;"})}));
    // Folding must come before the folder is made read-only, since it writes to the database file.
    ASSERT_TRUE(cache.FoldLog());
    // The lambda packs the outcome of the look-up, the walk and the load into one string, so a
    // single comparison outside covers all three and a failure carries its reason.
    const auto outcome = RunWithReadOnly(folder.Path(), [&] {
        std::optional<DeviceInfo> found;
        std::string result = cache.Find(u"A", found) && found ? "found " : "not found ";
        int count = 0;
        // The count doubles as the visitor's answer: it is at least 1 after the increment, so it
        // converts to true and the walk goes on.
        const CacheResult walked = cache.ForEach(u"", [&](const DeviceInfo&) { return ++count; });
        result += walked ? std::to_string(count) : walked.Reason();
        DeviceMap loaded;
        const CacheResult load = cache.Load(loaded);
        result +=
            load ? ", loaded " + std::to_string(loaded.Count()) : ", not loaded: " + load.Reason();
        return result;
    });
    if (!outcome) GTEST_SKIP() << "the folder cannot be made read-only here";
    EXPECT_EQ(*outcome, "found 1, loaded 1");
}

// A new file records the schema it was made with; a file of an older release keeps its own.
TEST(DeviceCacheRows, ANewFileRecordsItsSchemaVersion) {
    TempFolder folder;
    ASSERT_TRUE(DeviceCache(folder.File("new.db").string()).Store(Complete({.sn = u"A"})));
    EXPECT_EQ(QuerySql(folder.File("new.db"), "PRAGMA user_version"), (SqlRows{{"1"}}));
    ASSERT_TRUE(ExecSql(folder.File("old.db"), kTable));
    // The store into the older file must succeed and still leave its version at 0, so a write does
    // not stamp a file it did not create.
    ASSERT_TRUE(DeviceCache(folder.File("old.db").string()).Store(Complete({.sn = u"A"})));
    EXPECT_EQ(QuerySql(folder.File("old.db"), "PRAGMA user_version"), (SqlRows{{"0"}}));
}

// What a hostile file plants never runs: a trigger stays inert, a view (even an endless one) is
// no table of devices.
TEST(DeviceCacheRows, TriggersAndViewsInTheFileNeverRun) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    // If the trigger ran, one insert would leave a row in SEEN and no row in DEVICEINFO. The two
    // queries below would each notice it.
    ASSERT_TRUE(ExecSql(db, std::string(kTable) +
                                "CREATE TABLE SEEN(X);"
                                "CREATE TRIGGER T AFTER INSERT ON DEVICEINFO BEGIN "
                                "INSERT INTO SEEN VALUES(NEW.SN); DELETE FROM DEVICEINFO; END;"));
    const DeviceCache cache(db.string());
    ASSERT_TRUE(cache.Store(Complete({.sn = u"A"})));
    EXPECT_EQ(QuerySql(db, "SELECT SN FROM DEVICEINFO"), (SqlRows{{"A"}}));
    EXPECT_EQ(QuerySql(db, "SELECT count(*) FROM SEEN"), (SqlRows{{"0"}}));

    // The first view yields one plausible row, the second counts upwards without end. The load
    // therefore has to refuse the view before trying to read it to its end, or the second round
    // would not return.
    for (const char* view :
         {"CREATE VIEW DEVICEINFO AS SELECT 'V' AS SN, '1.1.1.1' AS IP;",
          "CREATE VIEW DEVICEINFO AS WITH RECURSIVE N(SN) AS (SELECT 1 UNION ALL SELECT SN+1 "
          "FROM N) SELECT SN, '1.1.1.1' AS IP FROM N;"}) {
        SCOPED_TRACE(view);
        const auto viewDb = folder.File("view.db");
        // Both rounds use the same file name, and the second CREATE VIEW would fail on the view
        // left by the first. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(viewDb);
        ASSERT_TRUE(ExecSql(viewDb, view));
        const DeviceCache viewCache(viewDb.string());
        DeviceMap loaded;
        EXPECT_EQ(viewCache.Load(loaded).problem, CacheProblem::NotADatabase);
        EXPECT_TRUE(loaded.Empty());
        EXPECT_EQ(viewCache.StoreBatch({Complete({.sn = u"A"})}).problem,
                  CacheProblem::NotADatabase);
    }
}

}  // namespace
}  // namespace zelvar::test
