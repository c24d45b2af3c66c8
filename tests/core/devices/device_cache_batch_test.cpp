// The checked cache operations: they say when the file failed them, and a batch is written whole
// or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CountedOpens.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/ReadOnlyRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::Complete;
using test::CountedOpens;
using test::Differences;
using test::ExecSql;
using test::FolderDigest;
using test::QuerySql;
using test::RunWithReadOnly;
using test::Serials;
using test::TempFolder;
using test::WriteBytes;

// An earlier row is stored first, so the batch has to insert two rows and replace one in the same
// call. The expected map is built from the batch alone, so a leftover of the first store would
// show up as a difference.
TEST(DeviceCacheBatch, StoresEveryRecordAndReadsThemBack) {
    TempFolder folder;
    const DeviceCache cache(folder.File("cache.db").string());
    // This row carries a time so that the NULL check at the end proves something: the column held
    // a value and the batch's replacement cleared it.
    ASSERT_TRUE(cache.StoreBatch(
        {Complete({.sn = u"OLD", .tags = u"old;", .lastActivity = u"2024-03-01 10:00:00"})}));

    const DeviceInfo replaced = Complete({.sn = u"OLD", .tags = u"new;", .ip = u"10.0.0.9"});
    // The apostrophe in the first tag checks that quotes in a value survive the trip through SQL.
    // The replaced row stands in the middle, between two new ones.
    const std::vector<DeviceInfo> batch = {
        Complete({.sn = u"A1", .tags = u"it's;", .lastActivity = u"2024-05-06 07:08:09"}), replaced,
        Complete({.sn = u"B2"})};
    ASSERT_TRUE(cache.StoreBatch(batch));

    DeviceMap expected;
    for (const DeviceInfo& device : batch) {
        expected.Assign(device);
    }
    DeviceMap loaded;
    ASSERT_TRUE(cache.Load(loaded));
    EXPECT_EQ(Differences(expected, loaded), std::vector<std::string>{});
    // The replaced row lost its time, as a single store does.
    EXPECT_EQ(QuerySql(folder.File("cache.db"),
                       "SELECT LASTACTIVITY IS NULL FROM DEVICEINFO WHERE SN='OLD'"),
              (test::SqlRows{{"1"}}));
}

// The file's own table refuses one serial number, so a batch can be made to fail after its first
// row was accepted. The test then looks for traces of the rows on both sides of the refused one.
TEST(DeviceCacheBatch, AFailingRowLeavesTheCacheAsItWas) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    // A check that refuses one serial number makes the middle row of the batch fail.
    ASSERT_TRUE(ExecSql(db,
                        "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
                        "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),"
                        "LASTACTIVITY INT, CHECK(SN<>'BAD'));"));
    // The table must exist before the cache first writes. The store below then goes into this
    // table, and its CHECK is in force when the batch arrives.
    const DeviceCache cache(db.string());
    ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"KEEP", .tags = u"kept;"})}));
    // The order matters: A comes before the refused row and must be undone, while the change to
    // KEEP comes after it and must not be made either.
    EXPECT_FALSE(cache.StoreBatch({Complete({.sn = u"A"}), Complete({.sn = u"BAD"}),
                                   Complete({.sn = u"KEEP", .tags = u"changed;"})}));

    DeviceMap loaded;
    ASSERT_TRUE(cache.Load(loaded));
    // KEEP alone means the insert of A was rolled back, and its old tag below means the batch's
    // last record had no effect.
    EXPECT_EQ(Serials(loaded), std::vector<std::u16string>{u"KEEP"});
    EXPECT_EQ(loaded.Find(u"KEEP")->tags, u"kept;");
}

// A serial number without a row does not fail the call; it is merely absent from the list of
// removed ones.
TEST(DeviceCacheBatch, RemoveBatchNamesTheRowsItDeleted) {
    TempFolder folder;
    const DeviceCache cache(folder.File("cache.db").string());
    ASSERT_TRUE(
        cache.StoreBatch({Complete({.sn = u"A"}), Complete({.sn = u"B"}), Complete({.sn = u"C"})}));

    std::vector<std::u16string> removed;
    ASSERT_TRUE(cache.RemoveBatch({u"C", u"MISSING", u"A"}, removed));
    // The names come in the order asked, C before A, not in key order, and MISSING is left out.
    EXPECT_EQ(removed, (std::vector<std::u16string>{u"C", u"A"}));

    DeviceMap loaded;
    ASSERT_TRUE(cache.Load(loaded));
    EXPECT_EQ(Serials(loaded), std::vector<std::u16string>{u"B"});
}

TEST(DeviceCacheBatch, NotADatabaseFailsEveryCheckedOperationAndStaysUntouched) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    WriteBytes(db, "this is a text file, not a database\n");
    // The digest is taken before the cache object exists, so the comparison at the end covers its
    // construction as well as the three failed calls.
    const auto before = FolderDigest(folder.Path());
    const DeviceCache cache(db.string());

    DeviceMap loaded;
    EXPECT_FALSE(cache.Load(loaded));
    EXPECT_TRUE(loaded.Empty());
    EXPECT_FALSE(cache.StoreBatch({Complete({.sn = u"A"})}));
    // The list starts with a marker because a failed removal must leave the caller's list alone,
    // neither cleared nor filled.
    std::vector<std::u16string> removed{u"untouched"};
    EXPECT_FALSE(cache.RemoveBatch({u"A"}, removed));
    EXPECT_EQ(removed, std::vector<std::u16string>{u"untouched"});
    EXPECT_EQ(FolderDigest(folder.Path()), before);
}

// A read-only folder refuses every write. Whether the rows can still be read depends on the files
// the last writer left beside the database; the checked read must say which it was.
TEST(DeviceCacheBatch, ReadOnlyFolderRefusesWritesAndTellsWhetherItRead) {
    // The expected text is put together by the code run in the read-only folder: whether the
    // checked load succeeded, how many records it gave, whether an unchecked load saw the same,
    // and what became of a write. So "read 1" is a successful load of the one stored row, and
    // "unread 0" a failed load that left the map empty.
    const struct {
        bool loadedBefore;  // a shared-lock reader left the log index beside the file
        const char* expected;
    } cases[] = {
        {true, "read 1, same as Load, refused"},
        {false, "unread 0, same as Load, refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loadedBefore ? "loaded before" : "only written before");
        TempFolder folder;
        const DeviceCache cache(folder.File("cache.db").string());
        ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"A", .tags = u"lab;"})}));
        // This load has to happen while the folder can still be written, since it is what leaves
        // the extra file behind that the first case depends on.
        if (c.loadedBefore) {
            DeviceMap ignored;
            cache.Load(ignored);
        }
        // Taken after the optional load, because that load may itself change which files lie in
        // the folder. From here on nothing may change.
        const auto before = FolderDigest(folder.Path());
        const auto outcome = RunWithReadOnly(folder.Path(), [&] {
            // The same load is made twice, once with its result ignored and once checked, to show
            // that a failed load gives both callers the same records.
            DeviceMap plain;
            cache.Load(plain);
            DeviceMap checked;
            std::string result = cache.Load(checked) ? "read " : "unread ";
            result += std::to_string(checked.Count());
            result += plain == checked ? ", same as Load, " : ", differs from Load, ";
            result += cache.StoreBatch({Complete({.sn = u"B"})}) ? "stored" : "refused";
            return result;
        });
        // An empty result means the folder could not be made read-only, so there is no outcome to
        // judge. The skip leaves the whole test, including any case still to come.
        if (!outcome) {
            GTEST_SKIP() << "the folder cannot be made read-only here";
        }
        EXPECT_EQ(*outcome, c.expected);
        EXPECT_EQ(FolderDigest(folder.Path()), before);
    }
}

// The parent folder is never created. A store makes a missing cache file in a folder that exists,
// but it does not make the folder, so both the read and the write report failure.
TEST(DeviceCacheBatch, MissingFolderFailsTheRead) {
    TempFolder folder;
    const DeviceCache cache((folder.Path() / "absent" / "cache.db").string());
    DeviceMap loaded;
    EXPECT_FALSE(cache.Load(loaded));
    EXPECT_FALSE(cache.StoreBatch({Complete({.sn = u"A"})}));
}

// Many serial numbers are looked up in one open of the file: the answers come in the order asked,
// a serial number asked twice gets its record twice, and one without a row gets none.
TEST(DeviceCacheBatch, FindManyLooksEverySerialUpInOneOpen) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    // Serial numbers SN0 to SN299, each with its own tag t0; to t299;, so an answer given to the
    // wrong question is seen by its tag.
    std::vector<DeviceInfo> stored;
    for (int i = 0; i < 300; ++i) {
        stored.push_back(Complete({.sn = u"SN" + FromUtf8(std::to_string(i)),
                                   .tags = u"t" + FromUtf8(std::to_string(i)) + u";"}));
    }
    ASSERT_TRUE(cache.StoreBatch(stored));
    // A row of another tool, under the 8-bit bytes of CAFÉ.
    ASSERT_TRUE(ExecSql(db,
                        "INSERT INTO DEVICEINFO(SN,IP,TAGS) VALUES(CAST(X'434146C9' AS TEXT),"
                        "'10.0.0.1','eight;');"));

    std::vector<std::u16string> asked;
    std::vector<std::u16string> expectedTags;
    // Counts down 299, 297, ... 1, which asks for 150 serial numbers in the reverse of the order
    // they were stored. Answers returned in storage order would not match.
    for (int i = 299; i >= 0; i -= 2) {
        asked.push_back(stored[i].sn);
        expectedTags.push_back(stored[i].tags);
    }
    const std::vector<std::pair<std::u16string, std::u16string>> odd = {
        {u"SN7", u"t7;"},          {u"MISSING", u"<none>"}, {u"SN7", u"t7;"},
        {u"CAF\u00C9", u"eight;"}, {u"", u"<none>"},        {u"sn7", u"<none>"},
    };
    // SN7 was already asked for by the loop above, so it is asked three times in all. The
    // lower-case sn7 finds nothing, because serial numbers are matched with their case, and the
    // empty one finds nothing either.
    for (const auto& [sn, tags] : odd) {
        asked.push_back(sn);
        expectedTags.push_back(tags);
    }

    std::vector<std::optional<DeviceInfo>> found;
    {
        // Made only after the rows are planted, so that the opens of the setup are not counted.
        // The block limits the count to the one lookup.
        const CountedOpens opens;
        ASSERT_TRUE(cache.FindMany(asked, found));
        EXPECT_EQ(opens.Count(), 1);
    }
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(found.size(), asked.size());
    std::vector<std::u16string> tags;
    for (std::size_t i = 0; i < found.size(); ++i) {
        tags.push_back(found[i] ? found[i]->tags : u"<none>");
        if (found[i]) {
            // The record carries the serial number as it was asked for. For the row keyed by the
            // bytes 43 41 46 C9 that means the decoded text CAFÉ, not the raw bytes.
            EXPECT_EQ(found[i]->sn, asked[i]);
        }
    }
    EXPECT_EQ(tags, expectedTags);
}

TEST(DeviceCacheBatch, FindManyOnAFileWithoutRowsFindsNothing) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const std::vector<std::u16string> asked = {u"A", u"B"};
    // One stale record for two questions: the call has to resize the list and also clear what was
    // in it, even when there is no file to read.
    std::vector<std::optional<DeviceInfo>> found = {DeviceInfo{.sn = u"stale"}};

    // No file: a reader makes none.
    EXPECT_EQ(DeviceCache(db.string()).FindMany(asked, found).problem, CacheProblem::Missing);
    EXPECT_EQ(found, (std::vector<std::optional<DeviceInfo>>(2)));
    EXPECT_FALSE(std::filesystem::exists(db));

    // A database without the table: no rows.
    ASSERT_TRUE(ExecSql(db, "CREATE TABLE OTHER(X);"));
    // Made stale again, since the first call already left two empty entries and the next check
    // would pass without the call doing anything.
    found = {DeviceInfo{.sn = u"stale"}};
    EXPECT_TRUE(DeviceCache(db.string()).FindMany(asked, found));
    EXPECT_EQ(found, (std::vector<std::optional<DeviceInfo>>(2)));
}

TEST(DeviceCacheBatch, StoreLastActivitySetsTheTimeAloneOfAnExistingRow) {
    // Times are read as UTC: 2024-05-06 begins at second 1714953600, and 07:08:09 adds 25689,
    // giving 1714979289. Text that is not a time, or is empty, still counts as an update and
    // stores NULL. With an unknown serial number the existing row keeps its 2020 time, 1583020800.
    const struct {
        const char* name;
        const char16_t* sn;
        const char16_t* time;
        bool updated;
        const char* storedSeconds;  // LASTACTIVITY of T1 afterwards, "" for NULL
    } cases[] = {
        {"time", u"T1", u"2024-05-06 07:08:09", true, "1714979289"},
        {"not a time", u"T1", u"yesterday", true, ""},
        {"empty", u"T1", u"", true, ""},
        {"no such row", u"ZZ", u"2024-05-06 07:08:09", false, "1583020800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto db = folder.File("cache.db");
        const DeviceCache cache(db.string());
        const DeviceInfo stored = Complete({.sn = u"T1",
                                            .tags = u"kept;",
                                            .ip = u"10.1.2.3",
                                            .lastActivity = u"2020-03-01 00:00:00"});
        ASSERT_TRUE(cache.StoreBatch({stored}));

        // Starts as the opposite of what is expected, so the check passes only if the call really
        // wrote the flag.
        bool updated = !c.updated;
        // The call succeeds even when no row matched; whether a row was changed is told by the
        // flag alone.
        ASSERT_TRUE(cache.StoreLastActivity({.sn = c.sn, .lastActivity = c.time}, &updated));
        EXPECT_EQ(updated, c.updated);
        // The query has no WHERE, so a row wrongly created for ZZ would appear as a second one.
        EXPECT_EQ(QuerySql(db, "SELECT SN, IP, TAGS, ifnull(LASTACTIVITY, '') FROM DEVICEINFO"),
                  (SqlRows{{"T1", "10.1.2.3", "kept;", c.storedSeconds}}));
    }
}

// A refresh's answers change only what an answer carries, in the rows that are there: tags and
// last activity stay, an 8-bit row keeps its key's bytes, a row deleted meanwhile stays deleted.
TEST(DeviceCacheBatch, StoreAnswersSetsTheAnswerFieldsOfRowsThatAreThere) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"R1",
                                            .tags = u"kept;",
                                            .ip = u"10.1.2.3",
                                            .lastActivity = u"2020-03-01 00:00:00"})}));
    ASSERT_TRUE(ExecSql(
        db,
        "INSERT INTO DEVICEINFO(SN,IP,TAGS) VALUES(CAST(X'434146C9' AS TEXT),'10.0.0.9','e;')"));

    std::vector<bool> updated;
    // The three answers cover an ordinary row, a row with an 8-bit key, and a serial number that
    // has no row.
    ASSERT_TRUE(cache.StoreAnswers({{.sn = u"R1",
                                     .ip = u"10.9.9.1",
                                     .agentVersion = u"2.1",
                                     .model = u"X2",
                                     .manufacturer = u"M"},
                                    {.sn = u"CAF\u00C9", .ip = u"10.9.9.2"},
                                    {.sn = u"GONE", .ip = u"10.9.9.3"}},
                                   updated));
    // One flag for each answer, in the order given; the missing row gives false without failing
    // the call.
    EXPECT_EQ(updated, (std::vector<bool>{true, true, false}));
    // The key is read as hex to see its bytes. Had the 8-bit key been rewritten as UTF-8, its É
    // would read C389 instead of C9. GONE must not appear at all.
    EXPECT_EQ(QuerySql(db,
                       "SELECT hex(SN), IP, ifnull(MANUFACTURER,''), ifnull(MODEL,''), "
                       "ifnull(AGENTVER,''), TAGS, ifnull(LASTACTIVITY,'') FROM DEVICEINFO "
                       "ORDER BY SN"),
              (SqlRows{{"434146C9", "10.9.9.2", "", "", "", "e;", ""},
                       {"5231", "10.9.9.1", "M", "X2", "2.1", "kept;", "1583020800"}}));
}

// A scan's answer takes tags and last activity from the row as it is when the write is made
// (an 8-bit row of an older release too, updated in place); only a missing row gets the record's.
TEST(DeviceCacheBatch, StoreAnswerKeepsTheRowsOwnTagsAndMakesMissingRows) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    // The row's tags and time differ from those in the answer for R1 below, which stand for an
    // earlier reading, so the result shows which side won.
    ASSERT_TRUE(cache.StoreBatch({Complete({.sn = u"R1",
                                            .tags = u"stored since;",
                                            .ip = u"10.1.2.3",
                                            .lastActivity = u"2020-03-01 00:00:00"})}));
    ASSERT_TRUE(ExecSql(
        db,
        "INSERT INTO DEVICEINFO(SN,IP,TAGS) VALUES(CAST(X'434146C9' AS TEXT),'10.0.0.9','e;')"));

    const CacheOperation answers[] = {
        CacheOperation::StoreAnswer({.sn = u"R1",
                                     .tags = u"read before;",
                                     .ip = u"10.9.9.1",
                                     .agentVersion = u"2.1",
                                     .model = u"X2",
                                     .manufacturer = u"M",
                                     .lastActivity = u"2019-01-01 00:00:00"}),
        CacheOperation::StoreAnswer({.sn = u"CAF\u00C9", .tags = u"old;", .ip = u"10.9.9.2"}),
        CacheOperation::StoreAnswer(
            {.sn = u"NEW", .tags = u"carried;", .ip = u"10.9.9.3", .model = u"X3"}),
    };
    // All three answers go through one call. The comparison is with the exact outcome, as this
    // call returns an enum value rather than a success flag.
    ASSERT_EQ(cache.Apply(answers), DeviceCache::WriteOutcome::Written);
    // R1 keeps its own tags and its 2020 time while the address, model, maker and version come
    // from the answer. NEW, 4E4557 in hex, had no row and so gets the tags its record carried.
    EXPECT_EQ(QuerySql(db,
                       "SELECT hex(SN), IP, ifnull(MANUFACTURER,''), ifnull(MODEL,''), "
                       "ifnull(AGENTVER,''), TAGS, ifnull(LASTACTIVITY,'') FROM DEVICEINFO "
                       "ORDER BY SN"),
              (SqlRows{{"434146C9", "10.9.9.2", "", "", "", "e;", ""},
                       {"4E4557", "10.9.9.3", "", "X3", "", "carried;", ""},
                       {"5231", "10.9.9.1", "M", "X2", "2.1", "stored since;", "1583020800"}}));
}

TEST(DeviceCacheBatch, StoreLastActivityOnAFileThatCannotBeWrittenIsFalse) {
    TempFolder folder;
    const auto notADatabase = folder.File("junk.db");
    WriteBytes(notADatabase, std::string(4096, 'x'));
    // The flag argument is left out here, so failure has to be reported through the return value.
    EXPECT_FALSE(DeviceCache(notADatabase.string()).StoreLastActivity({.sn = u"T1"}));
    EXPECT_EQ(ReadBytes(notADatabase), std::string(4096, 'x'));
}

// A copy of cache.db taken without its log holds what each checked write did once the log is
// folded, as every writing zelvar command does before it exits. Before, the batches left their
// rows in cache.db-wal, so the file alone after `zelvar add` lacked the device.
TEST(DeviceCacheBatch, FileAloneHoldsWhatEachCheckedWriteDid) {
    TempFolder folder;
    const auto db = folder.File("cache.db");
    const DeviceCache cache(db.string());
    // Copies cache.db alone into a fresh folder, where no log lies beside it, and queries the
    // copy. Querying the original could also show rows that are still only in its log.
    const auto rowsInFileAlone = [&] {
        const TempFolder elsewhere;
        const auto copy = elsewhere.File("cache.db");
        std::filesystem::copy_file(db, copy);
        return QuerySql(copy, "SELECT SN, ifnull(LASTACTIVITY, '') FROM DEVICEINFO ORDER BY SN");
    };
    std::vector<std::u16string> removed;
    // The steps share one cache and build on each other: three rows are stored, B2 is removed,
    // then C3 gets a time. Each expected table is the state after all steps so far, so their order
    // cannot be changed.
    const struct {
        const char* name;
        std::function<bool()> write;
        SqlRows expected;
    } steps[] = {
        {"store batch",
         [&] {
             // The fold runs only if the write succeeded, and the step counts as done only if both
             // did.
             return cache.StoreBatch({DeviceInfo{.sn = u"A1"}, DeviceInfo{.sn = u"B2"},
                                      DeviceInfo{.sn = u"C3"}}) &&
                    cache.FoldLog();
         },
         {{"A1", ""}, {"B2", ""}, {"C3", ""}}},
        {"remove batch",
         [&] { return cache.RemoveBatch({u"B2"}, removed) && cache.FoldLog(); },
         {{"A1", ""}, {"C3", ""}}},
        {"last activity, then the fold",
         [&] {
             return cache.StoreLastActivity(
                        {.sn = u"C3", .lastActivity = u"2024-05-06 07:08:09"}) &&
                    cache.FoldLog();
         },
         {{"A1", ""}, {"C3", "1714979289"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Stops at the first failed step, because the later ones expect the rows it should have
        // left.
        ASSERT_TRUE(step.write());
        EXPECT_EQ(rowsInFileAlone(), step.expected);
    }
}

}  // namespace
}  // namespace zelvar::test
