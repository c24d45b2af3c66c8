// Cache operations that read and write in one transaction: a tag edit that reads the row it
// changes, an add that decides on a known serial number, and streams of stores or look-ups that
// are one transaction however long they are.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceEditRules.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::Complete;
using test::Differences;
using test::ExecSql;
using test::FolderDigest;
using test::Serials;
using test::TempFolder;

using KnownSerial = DeviceCache::KnownSerial;

// Digits as UTF-16, so that tags, serial numbers and addresses can be joined from a prefix and a
// counter.
std::u16string Number(int i) { return FromUtf8(std::to_string(i)); }

// Builds the expected side of the comparisons with LoadAll. Differences gives an empty list when
// both maps agree, and that list is what the tests check.
DeviceMap MapOf(const std::vector<DeviceInfo>& records) {
    DeviceMap devices;
    for (const DeviceInfo& record : records) devices.Assign(record);
    return devices;
}

// Each test gets a fixture of its own, and so a fresh folder and a cache path in it that no other
// test writes to. The tests change the cache through m_cache and then read the whole of it back
// with LoadAll, so they judge what was committed and not only what a call reported. Two tests
// create a table in cache.db themselves before m_cache stores anything there.
class DeviceCacheTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        // With TZ set, the zone is read once before any thread starts (see the concurrency test).
        tzset();
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. After a failed load the test is marked failed but goes on with whatever
    // the map holds. It is also called while a StoreEach transaction is open, to see what a reader
    // sees then.
    DeviceMap LoadAll() const {
        DeviceMap devices;
        EXPECT_TRUE(m_cache.Load(devices));
        return devices;
    }

    // Must stay above m_cache: members are initialised in the order of their declaration, and the
    // cache takes its path from the folder. Destruction runs the other way, so the cache goes
    // before its folder.
    TempFolder m_folder;
    DeviceCache m_cache{m_folder.File("cache.db").string()};
};

// Threads appending tags to one row, each on connections of its own: every tag is in the row
// once, as no append reads the row before another one's write and writes after it.
TEST_F(DeviceCacheTransactions, ConcurrentTagEditsLoseNoTag) {
    // The row starts without tags, so every semicolon counted at the end comes from an append.
    ASSERT_TRUE(m_cache.Store(Complete({.sn = u"SN1", .tags = u""})));
    constexpr int kThreads = 4;
    constexpr int kAppends = 9;
    // Holds each thread until the last one has arrived, so that the edits overlap instead of
    // running one thread after the other.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    // One int for each thread. They are separate objects, so the threads count without a lock, and
    // the main thread reads them only after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kAppends; ++i) {
                // A letter for the thread and a digit for the round: t = 2 and i = 3 give "c3". No
                // two appends share a tag, so a lost one can be told by its name.
                const std::u16string tag = std::u16string(1, char16_t(u'a' + t)) + Number(i);
                std::optional<DeviceInfo> found;
                // The new text is worked out inside the callback from the row it is handed, not
                // from tags read earlier. A separate load followed by a store would let another
                // thread write in between and have its tag overwritten.
                const CacheResult edited = m_cache.EditTags(
                    u"SN1",
                    [&](const DeviceInfo& row) -> std::optional<std::u16string> {
                        return AppendTag(row.tags, tag);
                    },
                    found);
                // A success that found no row counts as a failure too, as its tag would then be
                // nowhere.
                if (!edited || !found) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

    const DeviceMap loaded = LoadAll();
    ASSERT_NE(loaded.Find(u"SN1"), nullptr);
    const std::u16string tags = loaded.Find(u"SN1")->tags;
    // Each append adds one semicolon, so 4 threads with 9 appends leave 36. Together with the
    // search below for each of the 36 different tags, this shows that none is missing and none is
    // there twice.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), u';'), kThreads * kAppends) << ToUtf8(tags);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kAppends; ++i) {
            const std::u16string tag =
                u";" + std::u16string(1, char16_t(u'a' + t)) + Number(i) + u";";
            // The semicolon put in front lets the first tag match in the same way as the others:
            // ";a0;" is found in ";a0;b0;" but would not be in "a0;b0;".
            EXPECT_NE((u";" + tags).find(tag), std::u16string::npos)
                << ToUtf8(tag) << " in " << ToUtf8(tags);
        }
    }
}

// EditTags succeeds in all three cases; a refusal or an absent row is not an error. The caller
// tells them apart by the record handed back: the changed row, the unchanged row, or none.
TEST_F(DeviceCacheTransactions, EditTagsWritesOnlyWhatTheEditGivesForARowThatIsThere) {
    const DeviceInfo row = Complete({.sn = u"SN1", .tags = u"old;"});
    const struct {
        const char* what;
        std::u16string sn;
        std::optional<std::u16string> edit;  // nothing: the edit refuses
        bool called;
        std::optional<std::u16string> found;  // the tags of the record handed back
    } cases[] = {
        {"new tags", u"SN1", u"old;new;", true, u"old;new;"},
        {"refused", u"SN1", std::nullopt, true, u"old;"},
        {"no such row", u"SN9", u"x;", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_cache.Clear());
        ASSERT_TRUE(m_cache.Store(row));
        // The log is folded before both digests, so that they compare the files in the same state
        // and differ only if the edit wrote something.
        ASSERT_TRUE(m_cache.FoldLog());
        const auto before = FolderDigest(m_folder.Path());
        bool called = false;
        // Starts with a record that is not in the cache. The case without a row thus also checks
        // that EditTags empties the result instead of leaving it alone.
        std::optional<DeviceInfo> found = DeviceInfo{.sn = u"stale"};
        ASSERT_TRUE(m_cache.EditTags(
            c.sn,
            [&](const DeviceInfo& stored) {
                called = true;
                // The edit is given the complete stored record, not just its tags.
                EXPECT_EQ(stored, row);
                return c.edit;
            },
            found));
        EXPECT_EQ(called, c.called);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        // Stays equal to the stored row when nothing is found, so the comparison below also shows
        // that an edit of SN9 neither inserts SN9 nor touches SN1.
        DeviceInfo expected = row;
        if (c.found) {
            expected.tags = *c.found;
            EXPECT_EQ(*found, expected);
        }
        EXPECT_EQ(Differences(MapOf({expected}), LoadAll()), std::vector<std::string>{});
        // A refused edit and an edit of an absent row must leave the folder as it was, byte for
        // byte as far as the digest tells, and not rewrite the same values.
        if (!c.edit || !c.called) {
            ASSERT_TRUE(m_cache.FoldLog());
            EXPECT_EQ(FolderDigest(m_folder.Path()), before) << "nothing written";
        }
    }
}

// A mistyped path has to be reported as Missing. Creating an empty cache there would hide the
// mistake behind a plain "no such row".
TEST_F(DeviceCacheTransactions, EditTagsMakesNoMissingCache) {
    const DeviceCache missing(m_folder.File("typo.db").string());
    std::optional<DeviceInfo> found;
    const CacheResult result = missing.EditTags(
        u"SN1", [](const DeviceInfo&) { return std::optional<std::u16string>(u"x;"); }, found);
    EXPECT_EQ(result.problem, CacheProblem::Missing);
    EXPECT_FALSE(found);
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("typo.db")));
}

TEST_F(DeviceCacheTransactions, StoreDeviceHandlesAKnownSerialAsTold) {
    const DeviceInfo old =
        Complete({.sn = u"SN1", .tags = u"old;", .lastActivity = u"2024-05-06 07:08:09"});
    // Leaves most fields empty, among them the last activity that the old row has. Replacing
    // therefore means the whole row: a merge that kept old values would show up in the comparison.
    const DeviceInfo added{.sn = u"SN1", .tags = u"new;", .ip = u"10.0.0.7", .agentVersion = u" "};
    DeviceInfo keptTags = added;
    // ReplaceKeepingTags takes only the tags from the old row; every other field comes from the
    // added record.
    keptTags.tags = u"old;";
    const struct {
        const char* what;
        bool rowBefore;
        KnownSerial known;
        DeviceInfo stored;
    } cases[] = {
        {"refused", true, KnownSerial::Refuse, old},
        {"replaced", true, KnownSerial::Replace, added},
        {"replaced keeping the tags", true, KnownSerial::ReplaceKeepingTags, keptTags},
        {"new, refuse", false, KnownSerial::Refuse, added},
        {"new, replace", false, KnownSerial::Replace, added},
        {"new, keeping tags", false, KnownSerial::ReplaceKeepingTags, added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_cache.Clear());
        if (c.rowBefore) {
            ASSERT_TRUE(m_cache.Store(old));
        }
        // Starts as the opposite of the right answer, so a call that does not set it fails the
        // test.
        bool existed = !c.rowBefore;
        DeviceInfo stored;
        // Returns success even when it refuses; only `existed` tells the caller that a row was
        // there. `stored` is the record the cache holds after the call, which for a refusal is the
        // old one and not the one passed in.
        ASSERT_TRUE(m_cache.StoreDevice(added, c.known, existed, stored));
        EXPECT_EQ(existed, c.rowBefore);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(Differences(MapOf({c.stored}), LoadAll()), std::vector<std::string>{});
    }
}

// Threads adding one serial number at once: exactly one finds no row and stores its record.
TEST_F(DeviceCacheTransactions, ConcurrentAddsOfOneSerialStoreOnce) {
    constexpr int kThreads = 6;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::u16string sn = u"RACE" + Number(round);
        std::latch start(kThreads);
        // char and not bool, because std::vector<bool> packs its elements into shared words and
        // threads writing neighbouring ones would race.
        std::vector<char> added(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                bool existed = true;
                DeviceInfo stored;
                // The address marks the thread that made the record: thread 3 stores 10.0.0.4.
                // This lets the check below tie the stored row to the thread that was told it had
                // added it.
                const DeviceInfo device{.sn = sn, .ip = u"10.0.0." + Number(t + 1)};
                added[t] =
                    m_cache.StoreDevice(device, KnownSerial::Refuse, existed, stored) && !existed;
            });
        }
        for (std::thread& thread : threads) thread.join();
        // Asserted before the search, so that `winner` below is the index of a thread and not the
        // end of the vector.
        ASSERT_EQ(std::count(added.begin(), added.end(), 1), 1);
        const auto winner = std::find(added.begin(), added.end(), 1) - added.begin();
        // The map returned by LoadAll lives until the end of this full expression, so the record
        // can be read through the pointer from Find.
        EXPECT_EQ(LoadAll().Find(sn)->ip, u"10.0.0." + Number(static_cast<int>(winner) + 1));
    }
}

// StoreEach commits every record or none: a producer that gives up, and a row the table refuses,
// leave the rows of before; readers see those until the commit, and other writers wait for it.
TEST_F(DeviceCacheTransactions, StoreEachStoresEveryRecordOrNone) {
    // The table is made by hand for its CHECK, which gives the test a row that the database itself
    // refuses: SN 'BAD' fails on insert, after an earlier record of the same stream has gone in.
    ASSERT_TRUE(ExecSql(m_folder.File("cache.db"),
                        "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
                        "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),"
                        "LASTACTIVITY INT, CHECK(SN<>'BAD'));"));
    const DeviceInfo keep = Complete({.sn = u"KEEP", .tags = u"kept;"});
    ASSERT_TRUE(m_cache.Store(keep));
    const std::vector<DeviceInfo> records = {
        Complete({.sn = u"A"}), Complete({.sn = u"KEEP", .tags = u"changed;"}),
        Complete({.sn = u"B", .lastActivity = u"2024-05-06 07:08:09"})};
    // Waits zero milliseconds for a lock. It is used on the thread that holds the write
    // transaction, where any longer wait would only delay the Busy answer, as the lock cannot be
    // released meanwhile.
    const DeviceCache impatient(m_cache.Path(), std::chrono::milliseconds(0));
    const struct {
        const char* what;
        std::vector<DeviceInfo> records;
        bool giveUp;
        // A producer that gives up is still a success, with `committed` false. Only the row the
        // table refuses makes the call itself fail.
        bool succeeds;
    } cases[] = {
        {"given up", records, true, true},
        {"a refused row", {records[0], Complete({.sn = u"BAD"}), records[2]}, false, false},
        {"all stored", records, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> existed;
        // Starts wrong for the refused row and for the full store, so in these two cases StoreEach
        // has to set it.
        bool committed = !c.succeeds;
        const CacheResult result = m_cache.StoreEach(
            [&](const DeviceCache::StoreSink& store) {
                for (const DeviceInfo& record : c.records) {
                    bool had = false;
                    // Returns true, which asks for the commit, although the store has just failed.
                    // StoreEach must report the failure and roll back all the same, without
                    // relying on the producer to pass it on.
                    if (!store(record, had)) return true;
                    existed.push_back(had);
                }
                // Reached once all the records are stored but not yet committed. A load on the
                // side still sees KEEP alone, and neither A nor B.
                EXPECT_EQ(Serials(LoadAll()), std::vector<std::u16string>{u"KEEP"});
                EXPECT_EQ(impatient.Store(Complete({.sn = u"OTHER"})).problem, CacheProblem::Busy);
                return !c.giveUp;
            },
            committed);
        EXPECT_EQ(static_cast<bool>(result), c.succeeds) << result.Reason();
        const bool stored = c.succeeds && !c.giveUp;
        EXPECT_EQ(committed, stored);
        if (stored) {
            // A and B are new, while KEEP was there before; the flags come in the order of the
            // records.
            EXPECT_EQ(existed, (std::vector<bool>{false, true, false}));
            EXPECT_EQ(Differences(MapOf(records), LoadAll()), std::vector<std::string>{});
        } else {
            EXPECT_EQ(Differences(MapOf({keep}), LoadAll()), std::vector<std::string>{});
        }
    }
}

TEST_F(DeviceCacheTransactions, PresentEachTellsWhichSerialsHaveARow) {
    const std::vector<std::u16string> sns = {u"A", u"MISSING", u"B"};
    // Appends one answer for each serial number to `present` and stops when the sink fails. It
    // does not clear the vector, so callers that use it again do that first.
    const auto ask = [&](const DeviceCache& cache, std::vector<bool>& present) {
        return cache.PresentEach([&](const DeviceCache::PresenceSink& sink) {
            for (const std::u16string& sn : sns) {
                bool has = false;
                if (!sink(sn, has)) return false;
                present.push_back(has);
            }
            return true;
        });
    };
    std::vector<bool> present;
    const DeviceCache missing(m_folder.File("typo.db").string());
    EXPECT_EQ(ask(missing, present).problem, CacheProblem::Missing);
    EXPECT_TRUE(present.empty());
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("typo.db")));

    // Makes a database file without the device table. Unlike a missing file this is no error: the
    // look-ups succeed and each serial number is reported as absent.
    ASSERT_TRUE(ExecSql(m_folder.File("cache.db"), "CREATE TABLE OTHER(X);"));
    EXPECT_TRUE(ask(m_cache, present));
    EXPECT_EQ(present, (std::vector<bool>{false, false, false})) << "no table, no rows";

    // The same file, so storing into a database that has other tables but not the device table
    // must work as well.
    ASSERT_TRUE(m_cache.StoreBatch({Complete({.sn = u"A"}), Complete({.sn = u"B"})}));
    present.clear();
    EXPECT_TRUE(ask(m_cache, present));
    EXPECT_EQ(present, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace zelvar::test
