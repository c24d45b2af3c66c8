// A cache file the program cannot use: every operation gives up without a word, and the file is
// left exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/ReadOnlyRun.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;
using test::Complete;
using test::ExecSql;
using test::FolderDigest;
using test::LockingProcess;
using test::RunWithReadOnly;
using test::TempFolder;
using test::WriteBytes;

// How the cache file came to be before it went bad.
enum class Seed {
    None,            // no cache.db at all
    WrittenByCache,  // rows stored by DeviceCache: its log still holds them
    RollbackFile,    // rows written with a plain rollback journal, no log beside the file
};

const char* SeedName(Seed seed) {
    switch (seed) {
        case Seed::None:
            return "no file";
        case Seed::WrittenByCache:
            return "written by the cache";
        case Seed::RollbackFile:
            return "rollback-journal file";
    }
    return "";
}

void Plant(Seed seed, const std::filesystem::path& db) {
    if (seed == Seed::WrittenByCache) {
        const DeviceCache cache(db.string());
        DeviceMap none;
        cache.Load(none);
        cache.Store(Complete({.sn = u"A", .tags = u"tag'a"}));
        cache.Store(Complete({.sn = u"B"}));
    } else if (seed == Seed::RollbackFile) {
        ASSERT_TRUE(
            ExecSql(db,
                    "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) "
                    "NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS "
                    "CHAR(150),LASTACTIVITY INT);"
                    "INSERT INTO DEVICEINFO(SN,IP) VALUES('A','1.1.1.1'),('B','2.2.2.2');"));
    }
}

std::string LoadedSerials(const DeviceCache& cache) {
    DeviceMap devices;
    cache.Load(devices);
    std::string serials;
    for (const auto& [sn, record] : devices) {
        serials += (serials.empty() ? "" : ",") + ToUtf8(sn);
    }
    return serials;
}

// Every operation once: what a load shows before and after the three writes.
std::string Exercise(const DeviceCache& cache) {
    const std::string before = LoadedSerials(cache);
    cache.Store(Complete({.sn = u"NEW"}));
    cache.Remove(u"A");
    cache.Clear();
    return before + "|" + LoadedSerials(cache);
}

TEST(DeviceCacheBadFileTest, FileThatIsNotADatabaseIsNeverTouched) {
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    const std::string contents[] = {
        "hello",
        std::string(100, 'x'),
        noise,
        std::string(70000, '\0') + "not zero",
        "SQLite format 2\n" + std::string(1000, 'z'),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        const TempFolder folder;
        const auto db = folder.File("cache.db");
        WriteBytes(db, content);
        const auto before = FolderDigest(folder.Path());
        EXPECT_EQ(Exercise(DeviceCache(db.string(), 50ms)), "|");
        EXPECT_EQ(FolderDigest(folder.Path()), before);
    }
}

// Reading still works where the file can be read; nothing is written, nothing is created.
TEST(DeviceCacheBadFileTest, ReadOnlyFileOrFolderIsOnlyRead) {
    struct Case {
        bool wholeFolder;
        Seed seed;
        const char* expected;
    };
    const Case cases[] = {
        {false, Seed::WrittenByCache, "A,B|A,B"},
        {false, Seed::RollbackFile, "A,B|A,B"},
        {true, Seed::None, "|"},
        {true, Seed::WrittenByCache, "A,B|A,B"},
        {true, Seed::RollbackFile, "A,B|A,B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wholeFolder ? "read-only folder, " : "read-only file, ") +
                     SeedName(c.seed));
        const TempFolder folder;
        const auto db = folder.File("cache.db");
        Plant(c.seed, db);
        const auto before = FolderDigest(folder.Path());
        const DeviceCache cache(db.string(), 50ms);
        const auto result =
            RunWithReadOnly(c.wholeFolder ? folder.Path() : db, [&] { return Exercise(cache); });
        if (!result) {
            GTEST_SKIP() << "a read-only file or folder cannot be made here";
        }
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(FolderDigest(folder.Path()), before);
    }
}

TEST(DeviceCacheBadFileTest, FileLockedByAnotherProcessIsLeftAlone) {
    using Kind = LockingProcess::Kind;
    struct Case {
        Kind kind;
        Seed seed;
        const char* expected;
    };
    const Case cases[] = {
        // The log lets readers past a writer; a rollback journal does not.
        {Kind::SqliteWriteTransaction, Seed::WrittenByCache, "A,B|A,B"},
        {Kind::SqliteWriteTransaction, Seed::RollbackFile, "|"},
        {Kind::WholeFileLock, Seed::WrittenByCache, "|"},
        {Kind::WholeFileLock, Seed::RollbackFile, "|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == Kind::WholeFileLock ? "whole-file lock, "
                                                               : "SQLite write transaction, ") +
                     SeedName(c.seed));
        const TempFolder folder;
        const auto db = folder.File("cache.db");
        Plant(c.seed, db);
        // The rollback journal beside the file is the other process's own.
        const auto databaseFiles = [&] {
            auto files = FolderDigest(folder.Path());
            files.erase("cache.db-journal");
            return files;
        };
        const auto before = databaseFiles();
        const DeviceCache cache(db.string(), 50ms);
        {
            const LockingProcess other(db, c.kind);
            ASSERT_TRUE(other.Locked());
            EXPECT_EQ(Exercise(cache), c.expected);
            EXPECT_EQ(databaseFiles(), before);
        }
        EXPECT_EQ(databaseFiles(), before);
        EXPECT_EQ(LoadedSerials(cache), "A,B");
    }
}

}  // namespace
}  // namespace zelvar::test
