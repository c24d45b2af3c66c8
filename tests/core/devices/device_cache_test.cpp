/*
 * Checks that device records survive the trip into a SQLite file and back, and that rows the cache
 * did not write are still read sensibly. Tests of storing write through the cache, then compare a
 * fresh load with a map kept in memory or read the raw rows by SQL. Tests of loading go the other
 * way: they plant rows by SQL and load them. The fixture gives each test its own folder and file.
 * A load creates the table when it is missing, so tests that use the usual table load once before
 * they store or run SQL on it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TimeZoneScope.h"

namespace zelvar::test {
namespace {

using test::Complete;
using test::ExecSql;
using test::QuerySql;
using test::Serials;
using test::SqlRows;
using test::TempFolder;
using test::TimeZoneScope;

class DeviceCacheTest : public ::testing::Test {
protected:
    // Loads into a new map and, if asked, counts how often Load calls back. The result of the load
    // is dropped, so a failed load looks like an empty cache; tests that expect rows notice it by
    // their absence.
    DeviceMap LoadAll(int* callbacks = nullptr) const {
        DeviceMap devices;
        m_cache.Load(devices, [callbacks] {
            if (callbacks != nullptr) {
                ++*callbacks;
            }
        });
        return devices;
    }
    // Reads the file past the cache, so tests can see storage types and NULL, which a loaded
    // record no longer shows. NULL comes back as the text <null>.
    SqlRows Query(const std::string& sql, const std::vector<std::string>& params = {}) const {
        return QuerySql(m_db, sql, params);
    }

    // The order of these three members matters: the path is built from the folder and the cache
    // from the path. Destruction runs backwards, so the folder goes last.
    TempFolder m_folder;
    std::filesystem::path m_db = m_folder.File("cache.db");
    DeviceCache m_cache{m_db.string()};
};

TEST_F(DeviceCacheTest, FirstLoadCreatesTheTableInTheWorkingFolder) {
    // The working folder belongs to the whole process. It is put back before the first assertion,
    // because a failing ASSERT would leave the test early and later tests would run in the wrong
    // place.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.Path());
    // Without an argument the cache uses a relative path, which must resolve to cache.db in the
    // current folder, the same file as m_db.
    const DeviceCache cache;
    DeviceMap devices;
    int callbacks = 0;
    cache.Load(devices, [&] { ++callbacks; });
    std::filesystem::current_path(previous);

    EXPECT_TRUE(devices.Empty());
    // A load that finds no rows does not call back.
    EXPECT_EQ(callbacks, 0);
    ASSERT_TRUE(std::filesystem::exists(m_db));
    // sqlite_master keeps the text of the CREATE statement, so this pins the column names, types
    // and order that other readers of the file rely on.
    EXPECT_EQ(Query("SELECT sql FROM sqlite_master WHERE name='DEVICEINFO'"),
              (SqlRows{{"CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
                        "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),"
                        "LASTACTIVITY INT)"}}));
}

TEST_F(DeviceCacheTest, StoredRecordsLoadBackWholeWithOneCallback) {
    LoadAll();
    // The map is filled beside the file with the same records, so the comparison below covers
    // whole records and not just chosen fields.
    DeviceMap stored;
    for (const DeviceInfo& device :
         {Complete({.sn = u"A9", .tags = u"rack1;", .lastActivity = u"2023-05-17 14:03:59"}),
          Complete({.sn = u"A10"}),
          Complete({.sn = u"B1", .lastActivity = u"1999-12-31 23:59:59"})}) {
        m_cache.Store(device);
        stored.Assign(device);
    }
    DeviceInfo noVersion = Complete({.sn = u"C1"});
    noVersion.agentVersion.clear();
    noVersion.model.clear();
    m_cache.Store(noVersion);
    stored.Assign(noVersion);

    int callbacks = 0;
    EXPECT_EQ(LoadAll(&callbacks), stored);
    // Four rows give one call: the callback belongs to the load, not to each record.
    EXPECT_EQ(callbacks, 1);
    // Empty texts are stored as empty texts, never as NULL.
    EXPECT_EQ(Query("SELECT typeof(AGENTVER), typeof(MODEL), typeof(TAGS), typeof(LASTACTIVITY) "
                    "FROM DEVICEINFO WHERE SN='C1'"),
              (SqlRows{{"text", "text", "text", "null"}}));
}

TEST_F(DeviceCacheTest, LoadAddsToTheMapAndReplacesEntriesOfTheSameSerial) {
    LoadAll();
    m_cache.Store(Complete({.sn = u"A", .tags = u"from cache"}));
    DeviceMap devices;
    // A is in both places and must take the cached tags. Z is only in memory and must stay, since
    // a load does not clear the map first.
    devices.Assign(Complete({.sn = u"A", .tags = u"in memory"}));
    devices.Assign(Complete({.sn = u"Z"}));
    m_cache.Load(devices);
    EXPECT_EQ(Serials(devices), (std::vector<std::u16string>{u"A", u"Z"}));
    EXPECT_EQ(devices.Find(u"A")->tags, u"from cache");
}

TEST_F(DeviceCacheTest, SecondStoreOfASerialReplacesTheRow) {
    LoadAll();
    m_cache.Store(
        Complete({.sn = u"SN1", .tags = u"old tags", .lastActivity = u"2023-05-17 14:03:59"}));
    // The second record has an empty model and no time. Both must reach the row, because a store
    // replaces the whole record and does not merge it with the old one.
    DeviceInfo second = Complete({.sn = u"SN1", .tags = u"new tags", .ip = u"10.1.2.3"});
    second.model.clear();
    m_cache.Store(second);

    EXPECT_EQ(Query("SELECT COUNT(*) FROM DEVICEINFO"), (SqlRows{{"1"}}));
    // The empty lastActivity of the second store leaves NULL where the time was.
    EXPECT_EQ(Query("SELECT IP, MODEL, TAGS, LASTACTIVITY FROM DEVICEINFO"),
              (SqlRows{{"10.1.2.3", "", "new tags", "<null>"}}));
    EXPECT_EQ(LoadAll().Find(u"SN1")->lastActivity, u"");
}

TEST_F(DeviceCacheTest, LastActivityNotOfTheFormIsStoredAsNullWithTheRestOfTheRecord) {
    LoadAll();
    // Each text breaks the form in its own way: no time at all, a date alone, extra text at the
    // end, month 13, another order of the parts, and a single space.
    const char16_t* texts[] = {
        u"yesterday",           u"2023-05-17",          u"2023-05-17 14:03:59 and more",
        u"2023-13-01 00:00:00", u"17.05.2023 14:03:59", u" "};
    for (const char16_t* text : texts) {
        SCOPED_TRACE(ToUtf8(text));
        // A valid time goes in first in each round. NULL afterwards then proves that the bad text
        // replaced it, rather than that the column was empty all along.
        m_cache.Store(
            Complete({.sn = u"SN1", .tags = u"t", .lastActivity = u"2023-05-17 14:03:59"}));
        const DeviceInfo kept =
            Complete({.sn = u"SN1", .tags = u"tags kept", .lastActivity = text});
        m_cache.Store(kept);
        EXPECT_EQ(Query("SELECT IP, MODEL, TAGS, LASTACTIVITY FROM DEVICEINFO WHERE SN='SN1'"),
                  (SqlRows{{ToUtf8(kept.ip), ToUtf8(kept.model), "tags kept", "<null>"}}));
    }
}

// LASTACTIVITY holds seconds since the epoch; the record shows them as local time of the machine.
TEST_F(DeviceCacheTest, LastActivityConvertsBetweenSecondsAndLocalTimeBothWays) {
    struct Case {
        const char* zone;
        int64_t seconds;
        const char16_t* text;
    };
    // The same instant shows the zone at work: 1700000000 is 22:13:20 UTC, so 23:13:20 in Berlin
    // (+1) and 09:13:20 the next day on Lord Howe (+11). 1688000000 is 00:53:20 UTC and becomes
    // 02:53:20 in Berlin's summer (+2).
    const Case cases[] = {
        {"UTC", 0, u"1970-01-01 00:00:00"},
        {"Asia/Shanghai", 0, u"1970-01-01 08:00:00"},
        {"Europe/Berlin", 1688000000, u"2023-06-29 02:53:20"},  // daylight saving
        {"Europe/Berlin", 1700000000, u"2023-11-14 23:13:20"},
        {"Australia/Lord_Howe", 1700000000, u"2023-11-15 09:13:20"},  // half-hour shift
        {"UTC", 2147483647, u"2038-01-19 03:14:07"},
        {"UTC", 2147483648, u"2038-01-19 03:14:08"},  // past 32 bits
        {"Europe/Berlin", 4118083200, u"2100-07-01 02:00:00"},
    };
    LoadAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        // The zone stays set for the whole round, since the store must undo the conversion that
        // the load made.
        const TimeZoneScope zone(c.zone);
        ASSERT_TRUE(ExecSql(m_db,
                            "DELETE FROM DEVICEINFO; INSERT INTO DEVICEINFO(SN,IP,"
                            "LASTACTIVITY) VALUES('S','1.2.3.4'," +
                                std::to_string(c.seconds) + ")"));
        const DeviceMap loaded = LoadAll();
        ASSERT_EQ(loaded.Count(), 1u);
        EXPECT_EQ(loaded.Find(u"S")->lastActivity, c.text);

        // The planted row is removed first, so the number read below can only come from the store.
        ASSERT_TRUE(ExecSql(m_db, "DELETE FROM DEVICEINFO"));
        m_cache.Store(*loaded.Find(u"S"));
        // typeof makes sure the seconds are written as an integer; digits stored as text would
        // look the same in the second column.
        EXPECT_EQ(Query("SELECT typeof(LASTACTIVITY), LASTACTIVITY FROM DEVICEINFO"),
                  (SqlRows{{"integer", std::to_string(c.seconds)}}));
    }
}

TEST_F(DeviceCacheTest, LastActivityThatIsNoCalendarTimeLoadsEmpty) {
    struct Case {
        const char* value;
        const char16_t* text;
    };
    // The values are SQL literals, pasted in unquoted so that each keeps its own type. The range
    // runs from 0 to the last second of year 9999: -1 loads empty although it names a moment in
    // 1969. A fraction is dropped, so 1700000000.75 loads like 1700000000.
    const Case cases[] = {
        {"-1", u""},
        {"253402300799", u"9999-12-31 23:59:59"},
        {"253402300800", u""},  // year 10000 does not fit the form
        {"9223372036854775807", u""},
        {"-9223372036854775808", u""},
        {"1700000000.75", u"2023-11-14 22:13:20"},
        {"1e300", u""},
        {"'1700000000'", u"2023-11-14 22:13:20"},
        {"'soon'", u""},
        {"''", u""},
        {"X'31373030303030303030'", u"2023-11-14 22:13:20"},  // the digits as a blob
        {"X'00FF'", u""},
        {"NULL", u""},
    };
    const TimeZoneScope zone("UTC");
    LoadAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(ExecSql(m_db, std::string("DELETE FROM DEVICEINFO; INSERT INTO "
                                              "DEVICEINFO(SN,IP,TAGS,LASTACTIVITY) VALUES("
                                              "'S','1.2.3.4','t',") +
                                      c.value + ")"));
        const DeviceMap loaded = LoadAll();
        ASSERT_EQ(loaded.Count(), 1u);
        EXPECT_EQ(loaded.Find(u"S")->lastActivity, c.text);
        // An unusable time costs only itself; the rest of the record still loads.
        EXPECT_EQ(loaded.Find(u"S")->tags, u"t");
    }
}

TEST_F(DeviceCacheTest, RemoveDeletesOneSerialAndClearDeletesAll) {
    LoadAll();
    for (const char16_t* sn : {u"A", u"B", u"C"}) {
        m_cache.Store(Complete({.sn = sn}));
    }
    m_cache.Remove(u"B");
    // Removing a serial that is not there must leave the other rows alone.
    m_cache.Remove(u"not there");
    EXPECT_EQ(Serials(LoadAll()), (std::vector<std::u16string>{u"A", u"C"}));
    m_cache.Clear();
    EXPECT_TRUE(LoadAll().Empty());
    // Clear deletes the rows but keeps the table, so the cache stays usable.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='DEVICEINFO'"),
              (SqlRows{{"1"}}));
}

TEST_F(DeviceCacheTest, AwkwardTextsAreStoredAndReadBackUnchanged) {
    // Quotes and SQL fragments would break a statement put together from text, and % signs a
    // format string. The text with a NUL gets its length of 10 because the constructor would
    // otherwise stop after the first three characters. The empty text makes an empty serial, which
    // is a valid key too.
    const std::u16string texts[] = {
        u"O'Brien's rack",
        u"\"quoted\" and ''doubled''",
        u"x'); DROP TABLE DEVICEINFO; --",
        u"SELECT * FROM DEVICEINFO WHERE 1=1 OR SN LIKE '%'",
        u"100% %s %d %% %n",
        u"Grüße aus Zürich, 東京, Ελλάδα, 😀",
        u"tab\tnew line\nback\\slash",
        std::u16string(u"nul\0inside", 10),
        std::u16string(10000, u'é'),
        std::u16string(10000, u'\'') + u"end",
        u"",
    };
    LoadAll();
    DeviceMap stored;
    for (const std::u16string& text : texts) {
        // The text goes into the key and all other text columns at once. Only lastActivity is left
        // out, as it holds a time.
        const DeviceInfo device{.sn = text,
                                .tags = text,
                                .ip = text,
                                .agentVersion = text,
                                .model = text,
                                .manufacturer = text};
        m_cache.Store(device);
        stored.Assign(device);
    }
    // Two equal serials would replace each other and quietly shrink the test, so the count is
    // checked first.
    ASSERT_EQ(stored.Count(), std::size(texts));
    EXPECT_EQ(LoadAll(), stored);

    // Comparing after each removal shows that a serial hits its own row and no other, whatever it
    // contains.
    for (const std::u16string& text : texts) {
        m_cache.Remove(text);
        stored.Erase(text);
        EXPECT_EQ(LoadAll(), stored);
    }
}

// Rows written by anyone (another tool, a damaged copy) load without a crash: every byte
// sequence becomes text (bytes that are not UTF-8 as Windows-1252), every column is read by its
// exact name and others are passed over.
TEST_F(DeviceCacheTest, LoadReadsAnyValueOfAnyTypeByColumnName) {
    const TimeZoneScope zone("UTC");
    // The table is planted before the first load, which would otherwise create the usual one. It
    // has a column too many, lacks AGENTVER, uses another order and other types, and spells ip in
    // small letters.
    ASSERT_TRUE(ExecSql(m_db,
                        "CREATE TABLE DEVICEINFO(EXTRA, TAGS BLOB, ip TEXT, SN, MODEL INT, "
                        "LASTACTIVITY TEXT, MANUFACTURER REAL);"
                        "INSERT INTO DEVICEINFO VALUES(1, X'41004200FF', 'lower-case ip', "
                        "X'FFFE', 12, 'soon', 1.5);"
                        "INSERT INTO DEVICEINFO VALUES(NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
                        "INSERT INTO DEVICEINFO VALUES(X'', 42, 'x', 7, 'm', '0', "
                        "CAST(X'C328E282' AS TEXT));"));
    int callbacks = 0;
    const DeviceMap loaded = LoadAll(&callbacks);
    EXPECT_EQ(callbacks, 1);

    // The byte FF makes the whole tags value invalid as UTF-8, so all five bytes 41 00 42 00 FF
    // become one character each, NULs included. The ip stays empty because the lower-case column
    // is not taken for IP.
    const DeviceInfo blobRow{.sn = u"\u00FF\u00FE",
                             .tags = std::u16string(u"A\0B\0\u00FF", 5),
                             .model = u"12",
                             .manufacturer = u"1.5"};
    // A row of NULLs becomes a record with empty fields, filed under the empty serial.
    const DeviceInfo nullRow;
    // Numbers turn into their digits. The bytes C3 28 E2 82 are no UTF-8 and map one by one to Ã,
    // (, â and U+201A. The text '0' counts as zero seconds.
    const DeviceInfo numberRow{.sn = u"7",
                               .tags = u"42",
                               .model = u"m",
                               .manufacturer = u"\u00C3(\u00E2\u201A",
                               .lastActivity = u"1970-01-01 00:00:00"};
    DeviceMap expected;
    for (const DeviceInfo& record : {blobRow, nullRow, numberRow}) {
        expected.Assign(record);
    }
    EXPECT_EQ(loaded, expected);
}

TEST_F(DeviceCacheTest, PathThatCannotBeOpenedDoesNothing) {
    // The first path lies in a folder that does not exist; the second is a folder itself, so no
    // file can be opened there.
    const std::filesystem::path paths[] = {m_folder.File("missing") / "cache.db", m_folder.Path()};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        const DeviceCache cache(path.string());
        cache.Store(Complete({.sn = u"A"}));
        cache.Remove(u"A");
        cache.Clear();
        DeviceMap devices;
        int callbacks = 0;
        cache.Load(devices, [&] { ++callbacks; });
        EXPECT_TRUE(devices.Empty());
        EXPECT_EQ(callbacks, 0);
    }
    // None of the calls may create the missing folder or leave a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

// The write-ahead log is folded back into the database file as it grows, so a long session of
// small writes neither fills the disk nor slows every later open.
TEST_F(DeviceCacheTest, LogStaysSmallOverManyStores) {
    LoadAll();
    uintmax_t largestLog = 0;
    for (int i = 0; i < 1500; ++i) {
        // The remainder makes 700 serials out of 1500 stores, so later stores replace rows and the
        // table stops growing. What still grows is the log, if nothing folds it back.
        m_cache.Store(Complete({.sn = u"SN" + FromUtf8(std::to_string(i % 700)), .tags = u"rack"}));
        const auto log = m_folder.File("cache.db-wal");
        if (std::filesystem::exists(log)) {
            // The size is taken after each store and the peak is kept, because a look at the end
            // alone could fall just after a fold.
            largestLog = std::max(largestLog, std::filesystem::file_size(log));
        }
    }
    EXPECT_EQ(LoadAll().Count(), 700u);
    // The log takes whole pages. At SQLite's default page of 4096 bytes, one page for each of 1500
    // stores comes to 6144000 bytes, well over the limit of 2097152, so the test can only pass if
    // the log is reused.
    EXPECT_LT(largestLog, 2u * 1024 * 1024);
}

}  // namespace
}  // namespace zelvar::test
