// The cache writer: writes in queue order, a file that stands alone whenever the writer is idle,
// a locked file that holds no caller, 8-bit rows that are read and written where they are.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Utf.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "devices/StoredText.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReadOnlyRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;
using test::Complete;
using test::ExecSql;
using test::LockingProcess;
using test::LogCapture;
using test::QuerySql;
using test::RunWithReadOnly;
using test::Serials;
using test::SqlRows;
using test::TempFolder;

// Holds the writer's thread before its next batch until the test lets it go.
class BatchLatch {
public:
    std::function<void()> Hook() {
        return [this] {
            std::unique_lock lock(m_mutex);
            m_arrived = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        };
    }
    void WaitArrived() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrived; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Hears a writer's failing spell begin and end, for tests that wait on them.
class SpellWatch {
public:
    CacheWriter::Events Events() {
        CacheWriter::Events events;
        events.failed = [this](const std::string&) { Set(m_failed); };
        events.recovered = [this] { Set(m_recovered); };
        return events;
    }
    bool WaitFailed() { return Wait(m_failed); }
    bool WaitRecovered() { return Wait(m_recovered); }

private:
    void Set(bool& flag) {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    bool Wait(const bool& flag) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return flag; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_failed = false;
    bool m_recovered = false;
};

class CacheWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        tzset();
        DeviceMap none;
        DeviceCache(m_db.string()).Load(none);
    }

    // The serial numbers in a copy of cache.db taken without its log, or "<no table>".
    std::vector<std::string> SerialsInFileAlone() const {
        const TempFolder elsewhere;
        const auto copy = elsewhere.File("cache.db");
        std::filesystem::copy_file(m_db, copy);
        const SqlRows rows = QuerySql(copy, "SELECT SN FROM DEVICEINFO ORDER BY SN");
        std::vector<std::string> serials;
        for (const auto& row : rows) serials.push_back(row.at(0));
        return serials;
    }

    TempFolder m_folder;
    std::filesystem::path m_db = m_folder.File("cache.db");
};

// Before, committed rows stayed in cache.db-wal until it reached 128 pages: a copy of cache.db
// alone after a few stores held no row, or not even the table.
TEST_F(CacheWriterTest, FileAloneHoldsEveryRowAtEachIdlePoint) {
    CacheWriter writer{DeviceCache(m_db.string())};
    std::vector<std::string> scanned;
    for (int i = 10; i < 35; ++i) scanned.push_back("D" + std::to_string(i));
    std::vector<std::string> edited = scanned;
    edited.insert(edited.begin(), "A1");
    std::erase(edited, "D11");
    const struct {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
    } steps[] = {
        {"scan",
         [&] {
             writer.Clear();
             for (const std::string& sn : scanned) writer.Store(Complete({.sn = FromUtf8(sn)}));
         },
         scanned},
        {"power run",
         [&] { writer.Store(Complete({.sn = u"D10", .lastActivity = u"2023-05-17 14:03:59"})); },
         scanned},
        {"hand edits",
         [&] {
             writer.Store(Complete({.sn = u"A1", .tags = u"rack1"}));
             writer.Remove(u"D11");
         },
         edited},
        {"second scan",
         [&] {
             writer.Clear();
             writer.Store(Complete({.sn = u"B1"}));
         },
         {"B1"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        writer.WaitIdle();
        EXPECT_EQ(SerialsInFileAlone(), step.expected);
    }
}

TEST_F(CacheWriterTest, FileAloneHoldsEveryRowAtTheEnd) {
    {
        CacheWriter writer{DeviceCache(m_db.string())};
        for (int i = 0; i < 5; ++i)
            writer.Store(Complete({.sn = u"E" + FromUtf8(std::to_string(i))}));
    }  // no WaitIdle: the end drains the queue
    EXPECT_EQ(SerialsInFileAlone(), (std::vector<std::string>{"E0", "E1", "E2", "E3", "E4"}));
    // The single operations of the cache leave the fold to their caller, as zelvar folds once
    // before it exits.
    const DeviceCache cache(m_db.string());
    cache.Store(Complete({.sn = u"F1"}));
    cache.Remove(u"E0");
    ASSERT_TRUE(cache.FoldLog());
    EXPECT_EQ(SerialsInFileAlone(), (std::vector<std::string>{"E1", "E2", "E3", "E4", "F1"}));
    cache.Clear();
    ASSERT_TRUE(cache.FoldLog());
    EXPECT_TRUE(SerialsInFileAlone().empty());
}

// A command's writer leaves the fold to the command, which folds once at its end: the rows
// are in the log, not yet in the file alone, until then. Before, a scan folded at every idle
// point and once more at its end.
TEST_F(CacheWriterTest, WriterOfACommandLeavesTheFoldToItsOwner) {
    {
        CacheWriter writer{DeviceCache(m_db.string()), CacheWriter::Fold::ByOwner};
        writer.Store(Complete({.sn = u"G1"}));
        writer.WaitIdle();
        EXPECT_TRUE(SerialsInFileAlone().empty());
        writer.Store(Complete({.sn = u"G2"}));
        ASSERT_TRUE(writer.Finish());
    }
    EXPECT_TRUE(SerialsInFileAlone().empty());
    DeviceMap rows;
    ASSERT_TRUE(DeviceCache(m_db.string()).Load(rows));
    EXPECT_EQ(rows.Count(), 2u);
    ASSERT_TRUE(DeviceCache(m_db.string()).FoldLog());
    EXPECT_EQ(SerialsInFileAlone(), (std::vector<std::string>{"G1", "G2"}));
}

// What is queued while the writer works is written in one batch, in queue order.
TEST_F(CacheWriterTest, WritesInQueueOrderAcrossBatches) {
    CacheWriter writer{DeviceCache(m_db.string())};
    BatchLatch latch;
    writer.SetBeforeBatch(latch.Hook());
    writer.Store(Complete({.sn = u"A", .tags = u"first"}));
    latch.WaitArrived();  // the first batch holds A alone
    writer.SetBeforeBatch({});
    writer.Remove(u"A");
    writer.Store(Complete({.sn = u"B", .tags = u"old"}));
    writer.Store(Complete({.sn = u"C"}));
    writer.Clear();
    writer.Store(Complete({.sn = u"B", .tags = u"new"}));
    writer.Store(Complete({.sn = u"A", .tags = u"again"}));
    writer.Remove(u"Z");
    latch.Open();
    writer.WaitIdle();
    EXPECT_EQ(QuerySql(m_db, "SELECT SN, TAGS FROM DEVICEINFO ORDER BY SN"),
              (SqlRows{{"A", "again"}, {"B", "new"}}));
}

// A Delete between a worker's reading of a record and the write of it to the cache. The map
// change and the queueing happen under the map's lock, so the writes reach the file in the
// order of the map changes, whichever step the writer is at when the Delete comes.
TEST_F(CacheWriterTest, DeleteDuringAWorkersStoreStaysDeleted) {
    enum class DeleteAt { BeforeWorkerChange, AfterQueueingBeforeWrite, AfterWrite };
    for (const DeleteAt at :
         {DeleteAt::BeforeWorkerChange, DeleteAt::AfterQueueingBeforeWrite, DeleteAt::AfterWrite}) {
        SCOPED_TRACE(static_cast<int>(at));
        ASSERT_TRUE(ExecSql(m_db, "DELETE FROM DEVICEINFO;"));
        SharedDeviceMap devices;
        {
            CacheWriter writer{DeviceCache(m_db.string())};
            devices.AssignAndStore(Complete({.sn = u"P1", .tags = u"rack"}), writer);
            devices.AssignAndStore(Complete({.sn = u"P2"}), writer);
            writer.WaitIdle();

            BatchLatch latch;
            writer.SetBeforeBatch(latch.Hook());
            if (at == DeleteAt::BeforeWorkerChange) devices.EraseAndRemove(u"P1", writer);
            // The worker's step: set the time of a record it knows, and store the record.
            devices.With([&](DeviceMap& map) {
                if (DeviceInfo* found = map.Find(u"P1")) {
                    found->lastActivity = u"2023-05-17 14:03:59";
                    writer.Store(*found);
                }
            });
            writer.Store(Complete({.sn = u"P3"}));  // a batch always comes, so the latch is reached
            latch.WaitArrived();
            if (at == DeleteAt::AfterQueueingBeforeWrite) devices.EraseAndRemove(u"P1", writer);
            writer.SetBeforeBatch({});
            latch.Open();
            writer.WaitIdle();
            if (at == DeleteAt::AfterWrite) devices.EraseAndRemove(u"P1", writer);
        }
        EXPECT_EQ(Serials(devices.Snapshot()), (std::vector<std::u16string>{u"P2"}));
        // The next start shows what the map showed.
        EXPECT_EQ(QuerySql(m_db, "SELECT SN FROM DEVICEINFO ORDER BY SN"),
                  (SqlRows{{"P2"}, {"P3"}}));
    }
}

// Another program holds cache.db locked: queueing returns, the writes wait (logged once), and
// are stored once the lock goes; those still waiting at the end are given up, logged.
TEST_F(CacheWriterTest, LockedFileHoldsNoCallerAndIsWrittenWhenFree) {
    const LogCapture log(LogCategory::Cache);
    const DeviceCache cache(m_db.string(), 100ms);
    {
        auto locker =
            std::make_unique<LockingProcess>(m_db, LockingProcess::Kind::SqliteWriteTransaction);
        ASSERT_TRUE(locker->Locked());
        CacheWriter writer{cache};
        writer.Clear();
        for (int i = 0; i < 20; ++i)
            writer.Store(Complete({.sn = u"L" + FromUtf8(std::to_string(10 + i))}));
        // Held until the writer has failed on the lock at least once.
        while (log.Matching({"wait for the file"}).empty()) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(QuerySql(m_db, "SELECT COUNT(*) FROM DEVICEINFO"), (SqlRows{{"0"}}));
        locker.reset();
        writer.WaitIdle();
        EXPECT_EQ(QuerySql(m_db, "SELECT COUNT(*) FROM DEVICEINFO"), (SqlRows{{"20"}}));
        EXPECT_EQ(log.Matching({"wait for the file", "database is locked"}).size(), 1u);
        EXPECT_EQ(log.Matching({"stored"}).size(), 1u);
    }
    {
        LockingProcess locker(m_db, LockingProcess::Kind::WholeFileLock);
        ASSERT_TRUE(locker.Locked());
        CacheWriter writer{cache};
        writer.Store(Complete({.sn = u"GONE1"}));
        writer.Remove(u"L10");
    }
    EXPECT_EQ(log.Matching({"store of GONE1", "given up", m_db.string()}).size(), 1u);
    EXPECT_EQ(log.Matching({"removal of L10", "given up"}).size(), 1u);
    EXPECT_EQ(QuerySql(m_db, "SELECT COUNT(*) FROM DEVICEINFO"), (SqlRows{{"20"}}));
}

// A file that could only be read when the writer opened it, and can be written again: the
// writes that waited land, and the writer says so. The kept connection used to stay read-only.
TEST_F(CacheWriterTest, AFileWritableAgainTakesTheWritesThatWaited) {
    ASSERT_TRUE(DeviceCache(m_db.string()).Store(Complete({.sn = u"R1", .tags = u"old;"})));
    ASSERT_TRUE(DeviceCache(m_db.string()).FoldLog());
    const auto outcome = RunWithReadOnly(m_db, [&]() -> std::string {
        SpellWatch spell;
        CacheWriter writer{DeviceCache(m_db.string(), 200ms)};
        writer.SetEvents(spell.Events());
        writer.StoreTags(u"R1", u"new;");
        if (!spell.WaitFailed()) return "never failed";
        // Writable again: as root the read-only view goes, else the mode comes back.
        const bool writable =
            geteuid() == 0
                ? umount2(m_db.c_str(), MNT_DETACH) == 0
                : (std::filesystem::permissions(m_db, std::filesystem::perms::owner_write,
                                                std::filesystem::perm_options::add),
                   true);
        if (!writable) return "cannot be made writable";
        if (!spell.WaitRecovered()) return "never recovered";
        writer.WaitIdle();
        return QuerySql(m_db, "SELECT TAGS FROM DEVICEINFO").at(0).at(0);
    });
    if (!outcome) GTEST_SKIP() << "the file cannot be made read-only here";
    EXPECT_EQ(*outcome, "new;");
}

// A change and its history entries are one write: when the file does not take the entries, the
// change waits with them and both are tried again; a change whose row is gone has no entry.
TEST_F(CacheWriterTest, ChangesAndTheirEntriesAreKeptAndWrittenTogether) {
    ASSERT_TRUE(DeviceCache(m_db.string()).Store(Complete({.sn = u"R1", .tags = u"old;"})));
    ASSERT_TRUE(ExecSql(m_db, "CREATE TABLE HISTORY(X);"));
    SpellWatch spell;
    CacheWriter writer{DeviceCache(m_db.string(), 200ms)};
    writer.SetAuthor(HistoryAuthor::ThisProcess("test", "1"));
    writer.SetEvents(spell.Events());
    HistoryEntry tag = writer.Entry(HistoryAction::kTag);
    tag.sn = "R1";
    writer.StoreTags(u"R1", u"new;", {tag});
    HistoryEntry gone = writer.Entry(HistoryAction::kTag);
    gone.sn = "GONE";
    writer.StoreTags(u"GONE", u"x;", {gone});
    HistoryEntry failedPower = writer.Entry(HistoryAction::kPowerOff);
    failedPower.sn = "R1";
    failedPower.outcome = "failed";
    writer.Record(failedPower);
    ASSERT_TRUE(spell.WaitFailed());
    EXPECT_EQ(QuerySql(m_db, "SELECT TAGS FROM DEVICEINFO").at(0).at(0), "old;");
    EXPECT_EQ(writer.Unwritten().size(), 3u);
    ASSERT_TRUE(ExecSql(m_db, "DROP TABLE HISTORY;"));
    ASSERT_TRUE(spell.WaitRecovered());
    writer.WaitIdle();
    EXPECT_EQ(QuerySql(m_db, "SELECT TAGS FROM DEVICEINFO").at(0).at(0), "new;");
    EXPECT_EQ(QuerySql(m_db, "SELECT ACTION,SN,OUTCOME FROM HISTORY ORDER BY ID"),
              (SqlRows{{"tag", "R1", ""}, {"power-off", "R1", "failed"}}));
}

// A file that cannot be written: each operation is logged with what SQLite said.
TEST_F(CacheWriterTest, FailedWritesAreLogged) {
    const LogCapture log(LogCategory::Cache);
    const auto notADatabase = m_folder.File("junk.db");
    test::WriteBytes(notADatabase, std::string(4096, 'x'));
    {
        // Kept and tried again while the writer runs; given up at its end.
        CacheWriter writer{DeviceCache(notADatabase.string())};
        writer.Store(Complete({.sn = u"J1"}));
        writer.Clear();
        EXPECT_FALSE(writer.WaitIdleFor(std::chrono::milliseconds(300)));
    }
    EXPECT_EQ(log.Matching({"junk.db", "store of J1", "given up", "not a database"}).size(), 1u);
    EXPECT_EQ(log.Matching({"junk.db", "clearing", "given up"}).size(), 1u);
    EXPECT_EQ(test::ReadBytes(notADatabase), std::string(4096, 'x'));
}

// The kept connection tells another connection's commits, a file deleted and a file replaced, and
// never its own writes, nor the file its own write made again.
TEST_F(CacheWriterTest, KeptConnectionTellsOnlyWhatOthersChanged) {
    const DeviceCache other(m_db.string());
    // Each store folds the log, so that a file renamed over the cache stands alone.
    const auto store = [](KeptCacheConnection& kept, const char16_t* sn) {
        const CacheOperation operations[] = {CacheOperation::Store(Complete({.sn = sn}))};
        return kept.Apply(
            operations, [] { return true; }, nullptr, nullptr);
    };
    const auto removeFile = [&] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(m_db.string() + suffix);
    };
    ASSERT_TRUE(other.Store(Complete({.sn = u"A0"})));
    KeptCacheConnection kept{DeviceCache(m_db.string())};
    DeviceMap loaded;
    ASSERT_TRUE(kept.Load(loaded));
    EXPECT_EQ(Serials(loaded), (std::vector<std::u16string>{u"A0"}));
    EXPECT_FALSE(kept.ChangedElsewhere());

    ASSERT_EQ(store(kept, u"A1"), DeviceCache::WriteOutcome::Written);
    EXPECT_FALSE(kept.ChangedElsewhere()) << "its own write";
    ASSERT_TRUE(other.Store(Complete({.sn = u"B1"})));
    EXPECT_TRUE(kept.ChangedElsewhere()) << "another connection's commit";
    EXPECT_FALSE(kept.ChangedElsewhere()) << "told once";

    removeFile();
    EXPECT_TRUE(kept.ChangedElsewhere()) << "deleted";
    EXPECT_FALSE(kept.ChangedElsewhere());
    EXPECT_FALSE(std::filesystem::exists(m_db)) << "watching made the file again";
    ASSERT_EQ(store(kept, u"C1"), DeviceCache::WriteOutcome::Written);
    EXPECT_FALSE(kept.ChangedElsewhere()) << "the file its own write made";
    EXPECT_EQ(QuerySql(m_db, "SELECT SN FROM DEVICEINFO"), (SqlRows{{"C1"}}));

    const auto replacement = m_folder.File("replacement.db");
    ASSERT_TRUE(DeviceCache(replacement.string()).Store(Complete({.sn = u"D1"})));
    ASSERT_TRUE(DeviceCache(replacement.string()).FoldLog());
    std::filesystem::rename(replacement, m_db);
    EXPECT_TRUE(kept.ChangedElsewhere()) << "replaced";
    ASSERT_EQ(store(kept, u"E1"), DeviceCache::WriteOutcome::Written);
    EXPECT_FALSE(kept.ChangedElsewhere());
    EXPECT_EQ(QuerySql(m_db, "SELECT SN FROM DEVICEINFO ORDER BY SN"), (SqlRows{{"D1"}, {"E1"}}))
        << "writes go to the file now at the path";
}

// The writer's end waits for a locked file at most the busy timeout from the end's start, also
// when the end comes while an attempt is already waiting for the lock; the write it gave up on is
// logged.
TEST_F(CacheWriterTest, TheEndWaitsAtMostTheBusyTimeout) {
    const LogCapture log(LogCategory::Cache);
    const auto busyTimeout = 1000ms;
    LockingProcess locker(m_db, LockingProcess::Kind::SqliteWriteTransaction);
    ASSERT_TRUE(locker.Locked());
    std::mutex mutex;
    std::condition_variable attempted;
    int attempts = 0;
    auto writer = std::make_unique<CacheWriter>(DeviceCache(m_db.string(), busyTimeout));
    writer->SetBeforeBatch([&] {
        std::lock_guard lock(mutex);
        ++attempts;
        attempted.notify_all();
    });
    writer->Store(Complete({.sn = u"LATE1"}));
    {
        // The second attempt is waiting for the lock.
        std::unique_lock lock(mutex);
        attempted.wait(lock, [&] { return attempts >= 2; });
    }
    const auto start = std::chrono::steady_clock::now();
    writer.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, busyTimeout + 500ms);
    EXPECT_EQ(log.Matching({"store of LATE1", "given up"}).size(), 1u);
}

TEST(StoredTextTest, NotUtf8ReadsAsWindows1252) {
    // bytes of a row, the text they read as, and the 8-bit row bytes of that text (if any)
    const struct {
        std::string bytes;
        std::u16string text;
        std::optional<std::string> eightBit;
    } cases[] = {
        {"CAF\xC9", u"CAF\u00C9", "CAF\xC9"},
        {"B\xFCro", u"B\u00FCro", "B\xFCro"},
        {"CAF\xC3\x89", u"CAF\u00C9", "CAF\xC9"},                 // UTF-8 stays UTF-8
        {"\x80\x81\x9F", u"\u20AC\u0081\u0178", "\x80\x81\x9F"},  // undefined 0x81 keeps its value
        {"\xC3\x28", u"\u00C3(", "\xC3("},                        // broken UTF-8 is 8-bit, whole
        {"\xE6\x97\xA5", u"\u65E5", std::nullopt},                // outside the code page
        {"\xC3\x83\xC2\xA9", u"\u00C3\u00A9", std::nullopt},      // 8-bit form would read as UTF-8
        {"plain", u"plain", std::nullopt},
        {"", u"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DecodeStoredText(c.bytes), c.text);
        EXPECT_EQ(LegacyStoredBytes(c.text), c.eightBit);
        if (c.eightBit) {
            EXPECT_EQ(DecodeStoredText(*c.eightBit), c.text);
        }
    }
}

// Before, CAF\xC9 loaded as CAF\uFFFD: Delete left the row behind and a store added a second one.
TEST_F(CacheWriterTest, EightBitRowIsShownRightAndDeletedAndStoredInPlace) {
    ASSERT_TRUE(ExecSql(m_db,
                        "INSERT INTO DEVICEINFO VALUES(CAST(X'434146C9' AS TEXT), '10.0.0.5', "
                        "CAST(X'5A656C766172' AS TEXT), 'ZX', ' ', CAST(X'42FC726F3B' AS TEXT), "
                        "NULL);"
                        "INSERT INTO DEVICEINFO VALUES(CAST(X'4EC9' AS TEXT), '10.0.0.6', '', '', "
                        "'', '', NULL);"));
    SharedDeviceMap devices;
    devices.With([&](DeviceMap& map) { DeviceCache(m_db.string()).Load(map); });
    const std::optional<DeviceInfo> cafe = devices.With([](const DeviceMap& map) {
        const DeviceInfo* found = map.Find(u"CAF\u00C9");
        return found ? std::optional(*found) : std::nullopt;
    });
    ASSERT_TRUE(cafe);
    EXPECT_EQ(cafe->tags, u"B\u00FCro;");
    {
        CacheWriter writer{DeviceCache(m_db.string())};
        // A successful power command stores the record: the same row, now in UTF-8.
        DeviceInfo powered = *cafe;
        powered.lastActivity = u"2023-05-17 14:03:59";
        devices.AssignAndStore(powered, writer);
        EXPECT_TRUE(devices.EraseAndRemove(u"N\u00C9", writer));
    }
    EXPECT_EQ(QuerySql(m_db, "SELECT SN, TAGS, LASTACTIVITY FROM DEVICEINFO"),
              (SqlRows{{"CAF\xC3\x89", "B\xC3\xBCro;", "1684332239"}}));
    // Delete of the record then leaves no row behind.
    {
        CacheWriter writer{DeviceCache(m_db.string())};
        devices.EraseAndRemove(u"CAF\u00C9", writer);
    }
    EXPECT_EQ(QuerySql(m_db, "SELECT COUNT(*) FROM DEVICEINFO"), (SqlRows{{"0"}}));
}

}  // namespace
}  // namespace zelvar::test
