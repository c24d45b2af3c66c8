#pragma once

// Inside the device cache only: how an operation opens the file and holds its connection.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devices/CacheResult.h"

namespace zelvar::cachedb {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
using Clock = std::chrono::steady_clock;

// The map's order: UTF-16 code units of the texts as they read back.
inline constexpr const char* kCollation = "ZELVAR_UTF16";

// A log this long is folded after the write that made it so, whoever folds later: many small
// writes between two folds must neither fill the disk nor slow every later open.
inline constexpr int kFoldAfterPages = 256;

// How an operation uses the file.
enum class Access {
    // Reads only: opened read-only, never created; works on a read-only file or folder.
    Read,
    // Writes: the file and its table are created when missing.
    Write,
    // Creates the file and table like a write, but never takes the file for itself: the window's
    // start-up read, and a connection kept open across writes.
    Shared,
};

// An open connection of one operation, with the deadline its busy handler reads.
struct Session {
    Connection db{nullptr, &sqlite3_close};
    // Pages in the write-ahead log after the last commit.
    std::unique_ptr<int> walPages = std::make_unique<int>(0);
    std::unique_ptr<Clock::time_point> deadline = std::make_unique<Clock::time_point>();
    std::unique_ptr<Clock::time_point> readLimit = std::make_unique<Clock::time_point>();
};

// Opens the file for one operation: the one place that decides how, for every operation of both
// programs.
CacheResult Open(const std::string& path, std::chrono::milliseconds busyTimeout, Access access,
                 Session& session);
// Opens the file read-only for a reader; `present` tells whether it has the table (a file
// without one reads as an empty cache).
CacheResult OpenForReading(const std::string& path, std::chrono::milliseconds busyTimeout,
                           Session& session, bool& present);
// Starts an operation's clocks: its waits for a lock end at `deadline`, its reading after the read
// time limit.
void Arm(Session& session, Clock::time_point deadline);
// Lifts the read time limit, for rows that go to a caller who takes the time it takes.
void NoTimeLimit(sqlite3* db);

// What the path is, before SQLite is asked to open it: a missing file or folder, or a folder,
// gets its own reason rather than SQLite's "unable to open database file".
CacheResult CheckPath(const std::string& path, bool mayCreate);

// Runs fixed SQL text; the outcome goes to the caller.
CacheResult Exec(sqlite3* db, const char* sql);
// The statement, or none when it cannot be prepared (the connection then says why).
Statement Prepare(sqlite3* db, const char* sql);
std::string_view ColumnBytes(sqlite3_stmt* stmt, int column);
// The statement must not outlive the text: it is bound without a copy.
bool BindText(sqlite3_stmt* stmt, int index, const std::string& text);
bool BindBlob(sqlite3_stmt* stmt, int index, const std::string& bytes);

// Creates the table, with the schema version, when the file has none; inside the caller's write
// transaction.
CacheResult EnsureTable(sqlite3* db);
// The file's table for a reader: absent reads as an empty cache.
CacheResult TableForReading(sqlite3* db, bool& present);
// PRAGMA data_version: changes with every commit of another connection.
CacheResult ReadDataVersion(sqlite3* db, int64_t& version);

// Folds the log back into the file and empties it. Never waits: a reader that holds the log
// keeps it for a later fold.
CacheResult FoldLogOf(sqlite3* db);

// Runs the work inside one write transaction (table created when missing); commits when the
// work succeeded, rolls back otherwise.
template <class Work>
CacheResult InWriteTransaction(sqlite3* db, Work&& work) {
    if (CacheResult begun = Exec(db, "BEGIN IMMEDIATE;"); !begun) return begun;
    CacheResult result = EnsureTable(db);
    if (result) {
        result = work();
        if (result) result = Exec(db, "COMMIT;");
    }
    if (!result) Exec(db, "ROLLBACK;");
    return result;
}

}  // namespace zelvar::cachedb
