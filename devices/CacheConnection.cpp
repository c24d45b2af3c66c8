#include "devices/CacheConnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "devices/CacheReasons.h"
#include "devices/DeviceCache.h"
#include "devices/StoredText.h"

namespace zelvar::cachedb {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
    "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),LASTACTIVITY INT);";
constexpr const char* kTableType =
    "SELECT type FROM sqlite_schema WHERE name='DEVICEINFO' COLLATE NOCASE";

// A read that runs this long is given up: the last guard against a file made to keep a reader
// busy (views and triggers, the usual means, are switched off anyway).
constexpr std::chrono::seconds kReadTimeLimit{30};

// Write-ahead log with synchronous=NORMAL: a commit costs no fsync, and a committed row survives a
// crash of the program (a power loss may take the last commits, never the file). Connections
// close without folding the log back into the database; the front ends fold it (a TRUNCATE
// checkpoint) when they are idle or done, so that the file alone then holds every row, and the
// log replay at every open stays short.

int RememberText(void* text, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) {
        *static_cast<std::string*>(text) = values[0];
    }
    return SQLITE_OK;
}

// True when the file is (now) in write-ahead log mode. Fails harmlessly on a file that is
// read-only, locked, or not a database.
bool UseWal(sqlite3* db) {
    std::string mode;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", &RememberText, &mode, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK && mode == "wal";
}

// The statements of one operation share one deadline: a file that another program keeps locked
// holds the operation for the busy timeout, not for the busy timeout of each statement.
int WaitUntilDeadline(void* deadline, int attempts) {
    const Clock::time_point end = *static_cast<const Clock::time_point*>(deadline);
    const Clock::time_point now = Clock::now();
    if (now >= end) {
        return 0;
    }
    // Short steps first, for the usual lock that another writer holds for a moment.
    const std::chrono::milliseconds step(attempts < 4 ? 1 << attempts : 10);
    std::this_thread::sleep_for(std::min<Clock::duration>(step, end - now));
    return 1;
}

int RememberWalPages(void* pages, sqlite3*, const char*, int count) {
    *static_cast<int*>(pages) = count;
    return SQLITE_OK;
}

int StopAfterDeadline(void* deadline) {
    return Clock::now() >= *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

// Orders stored texts as the map orders their decoded texts. Texts that share an ASCII start
// and part there need no decoding: the code unit at that place decides, as in the map.
int CompareStored(void*, int size1, const void* bytes1, int size2, const void* bytes2) {
    const auto* a = static_cast<const unsigned char*>(bytes1);
    const auto* b = static_cast<const unsigned char*>(bytes2);
    const int common = std::min(size1, size2);
    int i = 0;
    while (i < common && a[i] == b[i] && a[i] < 0x80) ++i;
    const bool aAscii = i == size1 || a[i] < 0x80;
    const bool bAscii = i == size2 || b[i] < 0x80;
    if (aAscii && bAscii) {
        if (i == size1 || i == size2) return (size1 > i) - (size2 > i);
        return a[i] < b[i] ? -1 : 1;
    }
    const std::u16string textA =
        DecodeStoredText({reinterpret_cast<const char*>(a), size_t(size1)});
    const std::u16string textB =
        DecodeStoredText({reinterpret_cast<const char*>(b), size_t(size2)});
    return textA.compare(textB) < 0 ? -1 : (textA == textB ? 0 : 1);
}

// Neither views nor triggers of the file ever run, and the file cannot be made to do what
// ordinary SQL on it could not.
void OpenDefensively(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, nullptr, &CompareStored, nullptr);
}

CacheResult OpenConnection(const std::string& target, int flags, Connection& db) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(target.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    db = Connection(raw, &sqlite3_close);
    if (rc != SQLITE_OK) {
        CacheResult result = ProblemOf(db.get(), rc);
        db.reset();
        return result;
    }
    OpenDefensively(db.get());
    return CacheResult::Ok();
}

// A URI that opens the file without any lock or log: for a reader of a file whose folder it
// cannot write, where SQLite cannot make the files it shares with writers.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    const std::string absolute = std::filesystem::absolute(path).string();
    for (const unsigned char c : absolute) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            uri.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

bool FolderIsWritable(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    return access(folder.c_str(), W_OK) == 0 && access(path.c_str(), W_OK) == 0;
}

// The table's state in the file: absent, a table, or something else under its name.
enum class TableState { Absent, Table, NotATable };

CacheResult ReadTableState(sqlite3* db, TableState& state) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kTableType, -1, &raw, nullptr);
    const Statement stmt(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK) return ProblemOf(db, rc);
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) {
        state = TableState::Absent;
        return CacheResult::Ok();
    }
    if (rc != SQLITE_ROW) return ProblemOf(db, rc);
    state = ColumnBytes(stmt.get(), 0) == "table" ? TableState::Table : TableState::NotATable;
    return CacheResult::Ok();
}

CacheResult ReadSchemaVersion(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
    const Statement stmt(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK) return ProblemOf(db, rc);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return ProblemOf(db, rc);
    const int version = sqlite3_column_int(stmt.get(), 0);
    if (version > DeviceCache::kSchemaVersion) {
        return CacheResult::Fail(CacheProblem::TooNew,
                                 "schema version " + std::to_string(version) +
                                     ", this release knows " +
                                     std::to_string(DeviceCache::kSchemaVersion));
    }
    return CacheResult::Ok();
}

// A connection opened again (for shared locks, or read as it stands) gets the clocks of the
// first.
void Rearm(Session& session) {
    sqlite3_progress_handler(session.db.get(), 10000, &StopAfterDeadline, session.readLimit.get());
    sqlite3_busy_handler(session.db.get(), &WaitUntilDeadline, session.deadline.get());
}

}  // namespace

void Arm(Session& session, Clock::time_point deadline) {
    *session.readLimit = Clock::now() + kReadTimeLimit;
    *session.deadline = deadline;
    Rearm(session);
}

CacheResult TableForReading(sqlite3* db, bool& present) {
    TableState state = TableState::Absent;
    if (CacheResult read = ReadTableState(db, state); !read) return read;
    if (state == TableState::NotATable) {
        return CacheResult::Fail(CacheProblem::NotADatabase, "DEVICEINFO is not a table");
    }
    present = state == TableState::Table;
    return CacheResult::Ok();
}

void NoTimeLimit(sqlite3* db) { sqlite3_progress_handler(db, 0, nullptr, nullptr); }

CacheResult CheckPath(const std::string& path, bool mayCreate) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return CacheResult::Fail(CacheProblem::Folder);
        return CacheResult::Ok();
    }
    const int error = errno;
    if (error != ENOENT || !mayCreate) {
        return CacheResult::Fail(ProblemOfErrno(error), std::strerror(error));
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return CacheResult::Fail(CacheProblem::Missing, "no such folder");
    }
    return CacheResult::Ok();
}

CacheResult Open(const std::string& path, std::chrono::milliseconds busyTimeout, Access access,
                 Session& session) {
    const bool reader = access == Access::Read;
    if (CacheResult checked = CheckPath(path, !reader); !checked) return checked;
    const int flags = reader ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (CacheResult opened = OpenConnection(path, flags, session.db); !opened) return opened;
    sqlite3* db = session.db.get();
    Arm(session, Clock::now() + std::min(busyTimeout, std::chrono::milliseconds(INT_MAX)));

    // A writer first tries to lock the file for itself: alone with the file, as it nearly always
    // is, its log index then lives in its own memory, with no shared-memory file to map and
    // rebuild at every open, which halves the cost of a store. When another connection has the
    // file open (another thread, another program, even an idle database browser), the lock fails
    // at once and the writer opens the file again for shared locks, waiting up to the busy
    // timeout in all for the others. Nothing of the file is changed before it is known to be a
    // cache this release may use.
    bool alone = false;
    CacheResult schema;
    if (access == Access::Write) {
        sqlite3_busy_handler(db, nullptr, nullptr);
        Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
        schema = ReadSchemaVersion(db);
        alone = schema && UseWal(db);
        if (schema.problem == CacheProblem::Busy || (schema && !alone)) {
            if (CacheResult again = OpenConnection(path, flags, session.db); !again) return again;
            db = session.db.get();
            Rearm(session);
            schema = ReadSchemaVersion(db);
        }
    } else {
        schema = ReadSchemaVersion(db);
    }
    if (!schema && reader && MayReadInstead(schema) && !FolderIsWritable(path)) {
        // A log-mode file in a folder this user cannot write: read the file as it stands.
        if (CacheResult opened =
                OpenConnection(ImmutableUri(path), flags | SQLITE_OPEN_URI, session.db);
            !opened) {
            return schema;
        }
        db = session.db.get();
        sqlite3_progress_handler(db, 10000, &StopAfterDeadline, session.readLimit.get());
        schema = ReadSchemaVersion(db);
    }
    if (!schema) return schema;
    if (!alone && !reader) UseWal(db);
    if (!reader) {
        Exec(db, "PRAGMA synchronous=NORMAL;");
        sqlite3_wal_hook(db, &RememberWalPages, session.walPages.get());
    }
    return CacheResult::Ok();
}

CacheResult OpenForReading(const std::string& path, std::chrono::milliseconds busyTimeout,
                           Session& session, bool& present) {
    present = false;
    if (CacheResult opened = Open(path, busyTimeout, Access::Read, session); !opened) {
        return opened;
    }
    return TableForReading(session.db.get(), present);
}

CacheResult Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK ? CacheResult::Ok() : ProblemOf(db, rc);
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        raw = nullptr;
    }
    return Statement(raw, &sqlite3_finalize);
}

std::string_view ColumnBytes(sqlite3_stmt* stmt, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (bytes == nullptr) {
        return {};
    }
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
           SQLITE_OK;
}

bool BindBlob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
    return sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC) == SQLITE_OK;
}

CacheResult EnsureTable(sqlite3* db) {
    bool present = false;
    if (CacheResult checked = TableForReading(db, present); !checked || present) return checked;
    if (CacheResult created = Exec(db, kCreateTable); !created) return created;
    return Exec(db, ("PRAGMA user_version=" + std::to_string(DeviceCache::kSchemaVersion)).c_str());
}

CacheResult ReadDataVersion(sqlite3* db, int64_t& version) {
    const Statement stmt = Prepare(db, "PRAGMA data_version");
    if (!stmt) return ProblemOf(db, sqlite3_extended_errcode(db));
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return ProblemOf(db, rc);
    version = sqlite3_column_int64(stmt.get(), 0);
    return CacheResult::Ok();
}

CacheResult FoldLogOf(sqlite3* db) {
    sqlite3_busy_timeout(db, 0);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return rc == SQLITE_OK ? CacheResult::Ok() : ProblemOf(db, rc);
}

}  // namespace zelvar::cachedb
