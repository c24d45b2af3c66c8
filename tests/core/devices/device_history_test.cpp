// The history table: written inside the change's transaction, read back with filters newest
// first, kept within its retention, and invisible to a reader that knows only DEVICEINFO.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceHistory.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

// Write plays the part of a caller that changes the device table and records it: it opens a
// connection, begins the transaction, runs the change, passes the connection to WriteHistory and
// ends the transaction. Read and DeviceCache then open the file by its path, so the tests see only
// what was committed.
class DeviceHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_folder.File("cache.db").string();
        DeviceMap none;
        // Loading from a path where no file is yet creates the cache with its device table. This
        // has to come first, as Write opens the file without the create flag and its changes
        // insert into DEVICEINFO.
        ASSERT_TRUE(DeviceCache(m_path).Load(none));
    }

    // One write transaction: optional SQL for the change, then the entries.
    CacheResult Write(const std::vector<HistoryEntry>& entries, const std::string& change = "",
                      const HistoryRetention& retention = {}, bool commit = true) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // IMMEDIATE takes the write lock at the start, not at the first statement that writes.
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        if (!change.empty()) sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr);
        // WriteHistory works inside the transaction that is already open and leaves its end to the
        // caller. That is what ties an entry to its change.
        CacheResult written = WriteHistory(db, entries, retention);
        // Commits only if the entries were written and the test wants it; otherwise the change is
        // rolled back with them. The result returned is that of WriteHistory, so a Write with
        // `commit` false still reports success.
        sqlite3_exec(db, written && commit ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return written;
    }

    // Collects the entries in the order ReadHistory delivers them, without sorting, so the tests
    // can check that order.
    std::vector<HistoryEntry> Read(const HistoryFilter& filter = {}) {
        std::vector<HistoryEntry> read;
        EXPECT_TRUE(ReadHistory(m_path, filter, [&](const HistoryEntry& entry) {
            read.push_back(entry);
            return true;
        }));
        return read;
    }

    // Sets only these four fields; the rest keep their defaults, and the duration stays unset. The
    // filter test passes another user where it needs to tell two apart.
    static HistoryEntry Entry(const char* action, const char* sn, int64_t timeMs,
                              const char* user = "ana") {
        HistoryEntry entry;
        entry.action = action;
        entry.sn = sn;
        entry.timeMs = timeMs;
        entry.user = user;
        return entry;
    }

    TempFolder m_folder;
    std::string m_path;
};

// Now, in milliseconds, so that retention by age keeps the entries of the tests.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(DeviceHistoryTest, ChangeAndEntryCommitOrRollBackTogether) {
    const std::string change = "INSERT INTO DEVICEINFO(SN,IP) VALUES('A1','10.0.0.1');";
    ASSERT_TRUE(Write({Entry("add", "A1", Now())}, change, {}, /*commit=*/false));
    std::optional<DeviceInfo> found;
    // The insert ran without a commit, so neither the device nor its entry may be found. The same
    // change with a commit below shows that the SQL itself works and this was not an empty pass.
    ASSERT_TRUE(DeviceCache(m_path).Find(u"A1", found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(Read().empty());

    ASSERT_TRUE(Write({Entry("add", "A1", Now())}, change));
    ASSERT_TRUE(DeviceCache(m_path).Find(u"A1", found));
    EXPECT_TRUE(found);
    ASSERT_EQ(Read().size(), 1u);
}

TEST_F(DeviceHistoryTest, FieldsReadBackAsWritten) {
    // The serial number holds a quote and a comment mark, which would break SQL text put together
    // from values, and an escape character. All of them must come back unchanged, so the history
    // stores text as it is and leaves any cleaning for display to its readers.
    HistoryEntry entry = Entry("power-off", "S'N\x1b[31m;--", Now());
    entry.host = "host1";
    entry.program = "zelvar";
    entry.version = "1.2.3";
    entry.ip = "10.0.0.9";
    entry.outcome = "failed";
    entry.reason = "timeout";
    entry.detail = "tags \"a;b;\" -> \"\xe2\x80\xae;\"";
    entry.durationMs = 1234;
    ASSERT_TRUE(Write({entry, Entry("tag", "B", Now())}));
    // Filters by the same odd serial number, so the filter value has to survive the quote as well.
    const std::vector<HistoryEntry> read = Read({.sn = entry.sn});
    ASSERT_EQ(read.size(), 1u);
    const HistoryEntry& back = read[0];
    EXPECT_EQ(back.timeMs, entry.timeMs);
    EXPECT_EQ(back.user, entry.user);
    EXPECT_EQ(back.host, entry.host);
    EXPECT_EQ(back.program, entry.program);
    EXPECT_EQ(back.version, entry.version);
    EXPECT_EQ(back.action, entry.action);
    EXPECT_EQ(back.sn, entry.sn);
    EXPECT_EQ(back.ip, entry.ip);
    EXPECT_EQ(back.outcome, entry.outcome);
    EXPECT_EQ(back.reason, entry.reason);
    EXPECT_EQ(back.detail, entry.detail);
    EXPECT_EQ(back.durationMs, entry.durationMs);
    // A duration that was not given reads back as absent, not as 0.
    EXPECT_FALSE(Read({.sn = "B"})[0].durationMs);
}

TEST_F(DeviceHistoryTest, FiltersAndNewestFirst) {
    // A base in the recent past, so the fixed offsets below give known times that are still well
    // within the retention.
    const int64_t t = Now() - 100000;
    ASSERT_TRUE(Write({Entry("add", "A", t), Entry("tag", "A", t + 10, "bo"),
                       Entry("add", "B", t + 20, "bo"), Entry("delete", "A", t + 30),
                       Entry("tag", "A", t + 30)}));
    struct Case {
        const char* name;
        HistoryFilter filter;
        std::vector<std::string> expected;  // action/sn in the order read
    };
    // The last two entries share the time t + 30, and the one written later comes first. In the
    // combined case the range leaves out nothing, the user drops the tag at t + 10, and the
    // remaining tag, delete and add of A are cut to the two newest by the limit, which counts
    // after the filters.
    const std::vector<Case> cases = {
        {"all, newest first, ties by order of writing",
         {},
         {"tag/A", "delete/A", "add/B", "tag/A", "add/A"}},
        {"serial", {.sn = "A"}, {"tag/A", "delete/A", "tag/A", "add/A"}},
        {"since is inclusive", {.sinceMs = t + 20}, {"tag/A", "delete/A", "add/B"}},
        {"until is exclusive", {.untilMs = t + 20}, {"tag/A", "add/A"}},
        {"action", {.action = "tag"}, {"tag/A", "tag/A"}},
        {"user", {.user = "bo"}, {"add/B", "tag/A"}},
        {"limit", {.limit = 2}, {"tag/A", "delete/A"}},
        {"all together",
         {.sinceMs = t, .untilMs = t + 31, .sn = "A", .user = "ana", .limit = 2},
         {"tag/A", "delete/A"}},
        {"no match", {.sn = "C"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const HistoryEntry& e : Read(c.filter)) got.push_back(e.action + "/" + e.sn);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(DeviceHistoryTest, RetentionPrunesTheOldest) {
    const int64_t now = Now();
    const int64_t day = 86400000;
    // By age: the entries older than the kept days go at the next write.
    ASSERT_TRUE(Write({Entry("add", "OLD1", now - 40 * day), Entry("add", "OLD2", now - 31 * day),
                       Entry("add", "KEPT", now - 29 * day)},
                      "", {.days = 3650}));
    // All three are still there under the limit of 3650 days, so a later loss can only come from
    // the lower one.
    ASSERT_EQ(Read().size(), 3u);
    // The limit applies to entries already in the table, not just to new ones. With 30 days, those
    // of 40 and 31 days ago go and the one of 29 days ago stays.
    ASSERT_TRUE(Write({Entry("tag", "NEW", now)}, "", {.days = 30}));
    std::vector<std::string> left;
    for (const HistoryEntry& e : Read()) left.push_back(e.sn);
    EXPECT_EQ(left, (std::vector<std::string>{"NEW", "KEPT"}));

    // By count: the newest `max` stay, however the writes come.
    for (int i = 0; i < 30; ++i) {
        // Each write passes the limit again and adds one entry with a later time. After 30 writes
        // the ten newest are N20 to N29; NEW and KEPT from the part above have gone as well.
        ASSERT_TRUE(
            Write({Entry("tag", ("N" + std::to_string(i)).c_str(), now + i)}, "", {.max = 10}));
    }
    const std::vector<HistoryEntry> kept = Read();
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front().sn, "N29");
    EXPECT_EQ(kept.back().sn, "N20");
}

TEST_F(DeviceHistoryTest, PruningGoesInStepsThatOutrunTheWrites) {
    const int64_t now = Now();
    std::vector<HistoryEntry> many;
    // The times run from now - 1000 to now - 1, so the entries written later are newer than all of
    // these.
    for (int i = 0; i < 1000; ++i) many.push_back(Entry("tag", "S", now - 1000 + i));
    ASSERT_TRUE(Write(many));
    // A lowered limit is reached over a few writes, never in one long delete.
    ASSERT_TRUE(Write({Entry("tag", "S", now)}, "", {.max = 100}));
    const size_t afterOne = Read().size();
    // Without pruning there would be 1001 rows. Fewer shows that this write has begun to prune,
    // and more than 100 that it did not do all of it at once.
    EXPECT_LT(afterOne, 1001u);
    EXPECT_GT(afterOne, 100u);
    // Every round adds a row of its own, so a step has to delete more than one to gain ground.
    // Even from 1000 rows, the 20 writes must reach 100, which takes a net loss of 45 rows each.
    // The bound also ends the loop if pruning stalls.
    for (int i = 0; i < 20 && Read().size() > 100; ++i) {
        ASSERT_TRUE(Write({Entry("tag", "S", now)}, "", {.max = 100}));
    }
    EXPECT_EQ(Read().size(), 100u);
}

TEST_F(DeviceHistoryTest, ReleaseWithoutHistoryStillUsesTheFile) {
    DeviceInfo device;
    device.sn = u"A1";
    device.ip = u"10.0.0.1";
    ASSERT_TRUE(Write({Entry("add", "A1", Now())},
                      "INSERT INTO DEVICEINFO(SN,IP) VALUES('A1','10.0.0.1');"));
    // The schema version that releases without the history check is untouched.
    sqlite3* db = nullptr;
    // Reads the version directly through SQLite, and only after an entry has been written, so a
    // history that raised it would be noticed here.
    sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), DeviceCache::kSchemaVersion);
    // The statement goes before the connection, as sqlite3_close refuses to close one that still
    // has statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // DeviceCache checks the schema as the releases before the history did; it loads, stores
    // and removes as usual, and the history stays as it was (such a release does not record).
    const DeviceCache old(m_path);
    DeviceMap devices;
    ASSERT_TRUE(old.Load(devices));
    EXPECT_EQ(devices.Count(), 1u);
    device.tags = u"edited;";
    ASSERT_TRUE(old.Store(device));
    ASSERT_TRUE(old.Remove(u"A1"));
    // A deleted device's history stays.
    const std::vector<HistoryEntry> left = Read({.sn = "A1"});
    // Still the single entry from the start: Store and Remove of DeviceCache add none of their
    // own, and removing the device does not take its history along.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].action, "add");
}

// The file from SetUp exists but no entry was ever written to it, which reads as an empty history.
// Only an absent file is an error.
TEST_F(DeviceHistoryTest, FileWithoutHistoryReadsEmptyAndMissingFileFails) {
    EXPECT_TRUE(Read().empty());
    const CacheResult missing = ReadHistory(m_folder.File("none.db").string(), {},
                                            [](const HistoryEntry&) { return true; });
    EXPECT_EQ(missing.problem, CacheProblem::Missing);
}

TEST_F(DeviceHistoryTest, FailedEntryWriteFailsTheTransaction) {
    // A HISTORY that is not the history's table: the entry cannot be written, and the caller
    // gets the failure to roll its change back with.
    sqlite3* db = nullptr;
    sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Takes the table's name with a column that does not fit, so writing the entry fails while the
    // connection and the transaction are in order.
    sqlite3_exec(db, "CREATE TABLE HISTORY(X);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const CacheResult written = Write({Entry("add", "A1", Now())});
    EXPECT_FALSE(written);
    // The message has to mention the history, so that the user can tell this failure from one of
    // the change itself.
    EXPECT_NE(written.detail.find("history"), std::string::npos) << written.detail;
}

// What a scan's answer did to a row: only what the device tells of itself counts as a change;
// the administrator's tags and the last activity are the cache's own.
TEST(ScanHistory, AnAnswerChangesARowOnlyByWhatTheDeviceTells) {
    DeviceInfo before;
    before.sn = u"SN1";
    before.ip = u"10.0.0.1";
    before.model = u"M1";
    before.manufacturer = u"Zelvar";
    before.agentVersion = u"2.0";
    // The edits are plain function pointers, which works because the lambdas capture nothing. A
    // null action means that there is nothing to record.
    struct Case {
        const char* what;
        void (*edit)(DeviceInfo&);
        const char* action;
    };
    const Case cases[] = {
        {"same answer", [](DeviceInfo&) {}, nullptr},
        {"other tags", [](DeviceInfo& d) { d.tags = u"rack 9"; }, nullptr},
        {"other last activity", [](DeviceInfo& d) { d.lastActivity = u"2026-12-01 10:00:00"; },
         nullptr},
        {"new address", [](DeviceInfo& d) { d.ip = u"10.0.0.2"; }, HistoryAction::kScanChanged},
        {"new model", [](DeviceInfo& d) { d.model = u"M2"; }, HistoryAction::kScanChanged},
        {"new maker", [](DeviceInfo& d) { d.manufacturer = u"Other"; },
         HistoryAction::kScanChanged},
        {"new agent", [](DeviceInfo& d) { d.agentVersion = u"2.1"; }, HistoryAction::kScanChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceInfo after = before;
        c.edit(after);
        const char* action = ScanStoreAction(&before, after);
        // Null is turned into "none" before comparing, as a std::string must not be built from a
        // null pointer and a failure should print readable text.
        EXPECT_EQ(action == nullptr ? std::string("none") : action,
                  c.action == nullptr ? std::string("none") : c.action);
    }
    // A null `before` stands for a serial number without a row, so any answer counts as an
    // addition.
    EXPECT_STREQ(ScanStoreAction(nullptr, before), HistoryAction::kScanAdded);

    DeviceInfo after = before;
    after.ip = u"10.0.0.2";
    HistoryEntry changed;
    // The entry carries the new address, while the detail keeps the values that were replaced:
    // address, model, maker and agent version of the old row, in this order.
    DescribeScanStore(changed, &before, after);
    EXPECT_EQ(changed.sn, "SN1");
    EXPECT_EQ(changed.ip, "10.0.0.2");
    EXPECT_EQ(changed.detail, "was 10.0.0.1 M1 Zelvar 2.0");
    HistoryEntry added;
    DescribeScanStore(added, nullptr, after);
    // There is nothing to describe as "was" when no row existed.
    EXPECT_EQ(added.detail, "");
    HistoryEntry removed;
    // A removal has no new answer to draw on, so the address comes from the row being removed.
    DescribeScanRemoval(removed, before);
    EXPECT_EQ(removed.ip, "10.0.0.1");
    EXPECT_EQ(removed.reason, "not heard");
}

}  // namespace
}  // namespace zelvar::test
