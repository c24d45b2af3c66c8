#include "devices/DeviceCache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "common/LocalTime.h"
#include "common/Log.h"
#include "common/Utf.h"
#include "devices/StoredText.h"

namespace zelvar {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
    "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),LASTACTIVITY INT);";
constexpr const char* kSelectAll = "SELECT * FROM DEVICEINFO";
constexpr const char* kDeleteAll = "DELETE FROM DEVICEINFO;";
// A serial number has up to two stored forms: its UTF-8 and, when it has one, its 8-bit form.
// ?1 is the UTF-8 form, ?2 the 8-bit form (or the UTF-8 form again).
constexpr const char* kDeleteOne = "DELETE FROM DEVICEINFO WHERE SN IN (?1,?2);";
constexpr const char* kExists = "SELECT 1 FROM DEVICEINFO WHERE SN IN (?1,?2)";
constexpr const char* kSelectOne = "SELECT * FROM DEVICEINFO WHERE SN IN (?1,?2) ORDER BY SN=?1";
constexpr const char* kSetLastActivity =
    "UPDATE DEVICEINFO SET LASTACTIVITY=?3 WHERE SN IN (?1,?2);";
constexpr const char* kSetTags = "UPDATE DEVICEINFO SET TAGS=?3 WHERE SN IN (?1,?2);";
constexpr const char* kSetAnswer =
    "UPDATE DEVICEINFO SET IP=?3,MANUFACTURER=?4,MODEL=?5,AGENTVER=?6 WHERE SN IN (?1,?2);";
constexpr const char* kStoreWithActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,LASTACTIVITY,TAGS) "
    "VALUES(?,?,?,?,?,?,?);";
constexpr const char* kStoreWithoutActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS) "
    "VALUES(?,?,?,?,?,?);";
constexpr const char* kTableType =
    "SELECT type FROM sqlite_schema WHERE name='DEVICEINFO' COLLATE NOCASE";
// The map's order: UTF-16 code units of the texts as they read back.
constexpr const char* kCollation = "ZELVAR_UTF16";

// A read that runs this long is given up: the last guard against a file made to keep a reader
// busy (views and triggers, the usual means, are switched off anyway).
constexpr std::chrono::seconds kReadTimeLimit{30};

// Write-ahead log with synchronous=NORMAL: a commit costs no fsync, and a committed row survives a
// crash of the program (a power loss may take the last commits, never the file). Connections
// close without folding the log back into the database; the front ends fold it (a TRUNCATE
// checkpoint) when they are idle or done, so that the file alone then holds every row, and the
// log replay at every open stays short.

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
using Clock = std::chrono::steady_clock;

constexpr std::pair<const char*, std::u16string DeviceInfo::*> kTextColumns[] = {
    {"SN", &DeviceInfo::sn},
    {"IP", &DeviceInfo::ip},
    {"MANUFACTURER", &DeviceInfo::manufacturer},
    {"MODEL", &DeviceInfo::model},
    {"AGENTVER", &DeviceInfo::agentVersion},
    {"TAGS", &DeviceInfo::tags},
};

void LogCache(const std::string& path, std::string_view what, std::string_view why) {
    if (LogEnabled(LogCategory::Cache)) {
        WriteLog(LogCategory::Cache,
                 "cache " + LogField(path) + ": " + std::string(what) + ": " + LogField(why));
    }
}

CacheProblem ProblemOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return CacheProblem::Missing;
        case EISDIR:
            return CacheProblem::Folder;
        case EACCES:
        case EPERM:
        case EROFS:
            return CacheProblem::NoPermission;
        case ENOSPC:
        case EDQUOT:
            return CacheProblem::Full;
        default:
            return CacheProblem::Failed;
    }
}

// What a failed SQLite call means, from its (extended) result code and the system's error.
CacheResult ProblemOf(sqlite3* db, int rc) {
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return CacheResult::Fail(CacheProblem::Busy, detail);
        case SQLITE_NOTADB:
            return CacheResult::Fail(CacheProblem::NotADatabase, detail);
        case SQLITE_CORRUPT:
            return CacheResult::Fail(CacheProblem::Damaged, detail);
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY:
            return CacheResult::Fail(CacheProblem::NoPermission, detail);
        case SQLITE_FULL:
            return CacheResult::Fail(CacheProblem::Full, detail);
        case SQLITE_INTERRUPT:
            return CacheResult::Fail(CacheProblem::TimeLimit, detail);
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: {
            const CacheProblem problem = ProblemOfErrno(systemError);
            if (problem != CacheProblem::Failed) return CacheResult::Fail(problem, detail);
            return CacheResult::Fail(CacheProblem::Failed, detail);
        }
        default:
            return CacheResult::Fail(CacheProblem::Failed, detail);
    }
}

bool IsBusy(const CacheResult& result) { return result.problem == CacheProblem::Busy; }

// Runs fixed SQL text; the outcome goes to the caller.
CacheResult Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK ? CacheResult::Ok() : ProblemOf(db, rc);
}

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

std::string_view ColumnBytes(sqlite3_stmt* stmt, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (bytes == nullptr) {
        return {};
    }
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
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

// Starts an operation's clocks: its waits for a lock end at `deadline`, its reading after the read
// time limit.
void Arm(Session& session, Clock::time_point deadline) {
    sqlite3* db = session.db.get();
    *session.readLimit = Clock::now() + kReadTimeLimit;
    sqlite3_progress_handler(db, 10000, &StopAfterDeadline, session.readLimit.get());
    *session.deadline = deadline;
    sqlite3_busy_handler(db, &WaitUntilDeadline, session.deadline.get());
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

// What the path is, before SQLite is asked to open it: a missing file or folder, or a folder,
// gets its own reason rather than SQLite's "unable to open database file".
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

CacheResult TableProblem() {
    return CacheResult::Fail(CacheProblem::NotADatabase, "DEVICEINFO is not a table");
}

// Creates the table, with the schema version, when the file has none; inside the caller's write
// transaction.
CacheResult EnsureTable(sqlite3* db) {
    TableState state = TableState::Absent;
    if (CacheResult read = ReadTableState(db, state); !read) return read;
    if (state == TableState::NotATable) return TableProblem();
    if (state == TableState::Table) return CacheResult::Ok();
    if (CacheResult created = Exec(db, kCreateTable); !created) return created;
    return Exec(db, ("PRAGMA user_version=" + std::to_string(DeviceCache::kSchemaVersion)).c_str());
}

// Opens the file for one operation: the one place that decides how, for every operation of both
// programs.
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
            sqlite3_progress_handler(db, 10000, &StopAfterDeadline, session.readLimit.get());
            sqlite3_busy_handler(db, &WaitUntilDeadline, session.deadline.get());
            schema = ReadSchemaVersion(db);
        }
    } else {
        schema = ReadSchemaVersion(db);
    }
    if (!schema && reader &&
        (schema.problem == CacheProblem::NoPermission || schema.problem == CacheProblem::Missing ||
         schema.problem == CacheProblem::Failed) &&
        !FolderIsWritable(path)) {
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

// A log this long is folded after the write that made it so, whoever folds later: many small
// writes between two folds must neither fill the disk nor slow every later open.
constexpr int kFoldAfterPages = 256;

// Folds the log back into the file and empties it. Never waits: a reader that holds the log
// keeps it for a later fold.
CacheResult FoldLogOf(sqlite3* db) {
    sqlite3_busy_timeout(db, 0);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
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

// The statement must not outlive the text: it is bound without a copy.
bool BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
           SQLITE_OK;
}

bool BindBlob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
    return sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_STATIC) == SQLITE_OK;
}

// The stored forms of a serial number: its UTF-8, and its 8-bit form where it has one (else the
// UTF-8 again, so that statements take two keys either way).
struct StoredKey {
    explicit StoredKey(const std::u16string& sn)
        : utf8(ToUtf8(sn)), eightBit(LegacyStoredBytes(sn).value_or(utf8)) {}

    bool Bind(sqlite3_stmt* stmt) const {
        return BindText(stmt, 1, utf8) && BindText(stmt, 2, eightBit);
    }

    std::string utf8;
    std::string eightBit;
};

// The one row writer: every write of every operation goes through it, on one connection inside
// the caller's transaction. Statements are prepared once per writer and reused for many rows.
class RowWriter {
public:
    explicit RowWriter(sqlite3* db) : m_db(db) {}

    // The record under its UTF-8 serial number, in place of any row of either stored form.
    bool Store(const DeviceInfo& record) {
        const std::optional<int64_t> seconds = StoredLastActivity(record);
        const StoredKey key(record.sn);
        if (key.eightBit != key.utf8 && !Keyed(m_delete, kDeleteOne, key)) return false;
        Statement& insert = seconds ? m_storeWith : m_storeWithout;
        sqlite3_stmt* stmt = Ready(insert, seconds ? kStoreWithActivity : kStoreWithoutActivity);
        if (stmt == nullptr) return false;
        const std::string ip = ToUtf8(record.ip);
        const std::string manufacturer = ToUtf8(record.manufacturer);
        const std::string model = ToUtf8(record.model);
        const std::string agentVersion = ToUtf8(record.agentVersion);
        const std::string tags = ToUtf8(record.tags);
        // A value that cannot be bound would be stored as NULL: store nothing instead.
        bool bound = BindText(stmt, 1, key.utf8) && BindText(stmt, 2, ip) &&
                     BindText(stmt, 3, manufacturer) && BindText(stmt, 4, model) &&
                     BindText(stmt, 5, agentVersion);
        if (seconds) {
            bound = bound && sqlite3_bind_int64(stmt, 6, *seconds) == SQLITE_OK &&
                    BindText(stmt, 7, tags);
        } else {
            bound = bound && BindText(stmt, 6, tags);
        }
        return bound && sqlite3_step(stmt) == SQLITE_DONE;
    }

    // The answer's columns into the row there now; a new row only when there is none. Both in
    // the caller's transaction, so nothing of another program's can come between.
    bool StoreAnswer(const DeviceInfo& record) {
        bool updated = false;
        if (!SetAnswer(record, &updated)) return false;
        return updated || Store(record);
    }

    // Deletes the rows of both stored forms; `removed` tells whether there was one.
    bool Remove(const std::u16string& sn, bool* removed = nullptr) {
        const bool done = Keyed(m_delete, kDeleteOne, StoredKey(sn));
        if (removed != nullptr) *removed = done && sqlite3_changes(m_db) > 0;
        return done;
    }

    bool SetTags(const std::u16string& sn, const std::u16string& tags, bool* updated) {
        const std::string text = ToUtf8(tags);
        return SetColumn(m_setTags, kSetTags, sn, updated,
                         [&](sqlite3_stmt* stmt) { return BindText(stmt, 3, text); });
    }

    bool SetAnswer(const DeviceInfo& device, bool* updated) {
        const std::string ip = ToUtf8(device.ip);
        const std::string manufacturer = ToUtf8(device.manufacturer);
        const std::string model = ToUtf8(device.model);
        const std::string agentVersion = ToUtf8(device.agentVersion);
        return SetColumn(m_setAnswer, kSetAnswer, device.sn, updated, [&](sqlite3_stmt* stmt) {
            return BindText(stmt, 3, ip) && BindText(stmt, 4, manufacturer) &&
                   BindText(stmt, 5, model) && BindText(stmt, 6, agentVersion);
        });
    }

    bool SetLastActivity(const DeviceInfo& device, bool* updated) {
        const std::optional<int64_t> seconds = StoredLastActivity(device);
        return SetColumn(m_setActivity, kSetLastActivity, device.sn, updated,
                         [&](sqlite3_stmt* stmt) {
                             return (seconds ? sqlite3_bind_int64(stmt, 3, *seconds)
                                             : sqlite3_bind_null(stmt, 3)) == SQLITE_OK;
                         });
    }

    bool Clear() { return static_cast<bool>(Exec(m_db, kDeleteAll)); }

    // Whether the serial number has a row, in either stored form.
    bool Exists(const std::u16string& sn, bool& exists) {
        // The key outlives the step: the statement binds its bytes without a copy.
        const StoredKey key(sn);
        sqlite3_stmt* ready = Ready(m_exists, kExists);
        if (ready == nullptr || !key.Bind(ready)) return false;
        const int rc = sqlite3_step(ready);
        exists = rc == SQLITE_ROW;
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    // `found` is false when a column write found no row to change.
    bool Apply(const CacheOperation& operation, bool& found) {
        found = true;
        switch (operation.kind) {
            case CacheOperation::Kind::Store:
                return Store(operation.record);
            case CacheOperation::Kind::StoreAnswer:
                return StoreAnswer(operation.record);
            case CacheOperation::Kind::Remove:
                return Remove(operation.record.sn);
            case CacheOperation::Kind::Clear:
                return Clear();
            case CacheOperation::Kind::StoreTags:
                return SetTags(operation.record.sn, operation.record.tags, &found);
            case CacheOperation::Kind::StoreLastActivity:
                return SetLastActivity(operation.record, &found);
        }
        return false;
    }

private:
    sqlite3_stmt* Ready(Statement& stmt, const char* sql) {
        if (!stmt) stmt = Prepare(m_db, sql);
        if (!stmt) return nullptr;
        sqlite3_reset(stmt.get());
        sqlite3_clear_bindings(stmt.get());
        return stmt.get();
    }

    bool Keyed(Statement& stmt, const char* sql, const StoredKey& key) {
        sqlite3_stmt* ready = Ready(stmt, sql);
        return ready != nullptr && key.Bind(ready) && sqlite3_step(ready) == SQLITE_DONE;
    }

    template <class BindValue>
    bool SetColumn(Statement& stmt, const char* sql, const std::u16string& sn, bool* updated,
                   BindValue&& bindValue) {
        const StoredKey key(sn);
        sqlite3_stmt* ready = Ready(stmt, sql);
        if (ready == nullptr || !key.Bind(ready) || !bindValue(ready) ||
            sqlite3_step(ready) != SQLITE_DONE) {
            return false;
        }
        if (updated != nullptr) *updated = sqlite3_changes(m_db) > 0;
        return true;
    }

    sqlite3* m_db;
    Statement m_storeWith{nullptr, &sqlite3_finalize};
    Statement m_storeWithout{nullptr, &sqlite3_finalize};
    Statement m_delete{nullptr, &sqlite3_finalize};
    Statement m_setTags{nullptr, &sqlite3_finalize};
    Statement m_setAnswer{nullptr, &sqlite3_finalize};
    Statement m_setActivity{nullptr, &sqlite3_finalize};
    Statement m_exists{nullptr, &sqlite3_finalize};
};

// Any stored form a number of seconds may have; rows may come from other writers than this one.
std::optional<int64_t> ColumnSeconds(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt, column);
        case SQLITE_FLOAT: {
            const double value = std::trunc(sqlite3_column_double(stmt, column));
            // Both bounds are exact doubles; the range check keeps the cast defined.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
                return std::nullopt;
            }
            return static_cast<int64_t>(value);
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const std::string_view text = ColumnBytes(stmt, column);
            int64_t value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
                return std::nullopt;
            }
            return value;
        }
        default:
            return std::nullopt;
    }
}

// Times before 1970 never come from this program, and years past 9999 do not fit the form
// "%Y-%m-%d %H:%M:%S", so they would not read back; both show as unknown.
void ReadLastActivity(std::optional<int64_t> seconds, DeviceInfo& record) {
    record.lastActivity.clear();
    record.lastActivitySeconds.reset();
    if (!seconds || *seconds < 0) return;
    constexpr size_t kFormLength = 19;
    SetLastActivity(record, *seconds);
    if (record.lastActivity.size() != kFormLength) {
        record.lastActivity.clear();
        record.lastActivitySeconds.reset();
    }
}

// The one row reader: a row of "SELECT *", each column chosen by its name.
DeviceInfo ReadRow(sqlite3_stmt* stmt) {
    DeviceInfo record;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (name == nullptr) {
            continue;
        }
        const bool isNull = sqlite3_column_type(stmt, i) == SQLITE_NULL;
        if (std::strcmp(name, "LASTACTIVITY") == 0) {
            ReadLastActivity(isNull ? std::nullopt : ColumnSeconds(stmt, i), record);
            continue;
        }
        for (const auto& [columnName, field] : kTextColumns) {
            if (std::strcmp(name, columnName) == 0) {
                record.*field = isNull ? std::u16string{} : DecodeStoredText(ColumnBytes(stmt, i));
                break;
            }
        }
    }
    return record;
}

// Steps a "SELECT *" statement to its end, handing each record to the visitor (which returns
// false to stop).
template <class Visit>
CacheResult ReadRows(sqlite3* db, sqlite3_stmt* stmt, Visit&& visit) {
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!visit(ReadRow(stmt))) return CacheResult::Ok();
    }
    return rc == SQLITE_DONE ? CacheResult::Ok() : ProblemOf(db, rc);
}

// The file's table for a reader: absent reads as an empty cache.
CacheResult TableForReading(sqlite3* db, bool& present) {
    TableState state = TableState::Absent;
    if (CacheResult read = ReadTableState(db, state); !read) return read;
    if (state == TableState::NotATable) return TableProblem();
    present = state == TableState::Table;
    return CacheResult::Ok();
}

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

// A failure that belongs to the row's values, not to the file.
bool IsRowProblem(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_TOOBIG:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

// A failed row of a batch: what SQLite said about it.
CacheResult RowFailed(sqlite3* db) {
    const int rc = sqlite3_extended_errcode(db);
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW
               ? CacheResult::Fail(CacheProblem::Failed, "a value could not be written")
               : ProblemOf(db, rc);
}

}  // namespace

std::string CacheResult::Reason() const {
    const char* words = "";
    switch (problem) {
        case CacheProblem::None:
            return "done";
        case CacheProblem::Missing:
            words = "no such file";
            break;
        case CacheProblem::Folder:
            return "is a folder";
        case CacheProblem::NotADatabase:
            words = "not a device cache";
            break;
        case CacheProblem::Busy:
            words = "busy: another program holds it locked";
            break;
        case CacheProblem::NoPermission:
            words = "permission denied";
            break;
        case CacheProblem::Full:
            words = "no space left on the disk";
            break;
        case CacheProblem::Damaged:
            words = "the file is damaged";
            break;
        case CacheProblem::TooNew:
            words = "written by a newer release";
            break;
        case CacheProblem::TimeLimit:
            words = "reading took too long";
            break;
        case CacheProblem::Failed:
            return detail.empty() ? "failed" : detail;
    }
    return detail.empty() ? words : std::string(words) + " (" + detail + ")";
}

DeviceCache::DeviceCache(std::string path, std::chrono::milliseconds busyTimeout)
    : m_path(std::move(path)), m_busyTimeout(busyTimeout) {}

namespace {

CacheResult ReadDataVersion(sqlite3* db, int64_t& version) {
    const Statement stmt = Prepare(db, "PRAGMA data_version");
    if (!stmt) return ProblemOf(db, sqlite3_extended_errcode(db));
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return ProblemOf(db, rc);
    version = sqlite3_column_int64(stmt.get(), 0);
    return CacheResult::Ok();
}

// Every row into the map; a missing table is created. With `version`, the rows are read in one
// transaction whose data version it receives.
CacheResult LoadRows(sqlite3* db, DeviceMap& devices, bool& anyRow, int64_t* version) {
    TableState state = TableState::Absent;
    if (CacheResult read = ReadTableState(db, state); !read) return read;
    if (state == TableState::NotATable) return TableProblem();
    if (state == TableState::Absent) {
        // A new table goes into the file itself at once.
        CacheResult created = InWriteTransaction(db, [] { return CacheResult::Ok(); });
        if (!created) return created;
        FoldLogOf(db);
        return version != nullptr ? ReadDataVersion(db, *version) : CacheResult::Ok();
    }
    if (version != nullptr) {
        if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    }
    const Statement select = Prepare(db, kSelectAll);
    // A row that fails to read (busy, damaged file) ends the load with the rows read so far.
    CacheResult result = !select ? ProblemOf(db, sqlite3_extended_errcode(db))
                                 : ReadRows(db, select.get(), [&](const DeviceInfo& record) {
                                       devices.LookupOrInsert(record.sn) = record;
                                       anyRow = true;
                                       return true;
                                   });
    if (version != nullptr) {
        if (result) result = ReadDataVersion(db, *version);
        Exec(db, "COMMIT;");
    }
    return result;
}

}  // namespace

CacheResult DeviceCache::Load(DeviceMap& devices, const std::function<void()>& onLoaded) const {
    bool anyRow = false;
    CacheResult result = [&] {
        Session session;
        CacheResult opened = Open(m_path, m_busyTimeout, Access::Shared, session);
        if (!opened &&
            (opened.problem == CacheProblem::NoPermission ||
             opened.problem == CacheProblem::Missing || opened.problem == CacheProblem::Failed)) {
            // A file this user may only read still shows its devices.
            session = Session();
            opened = Open(m_path, m_busyTimeout, Access::Read, session);
        }
        if (!opened) return opened;
        return LoadRows(session.db.get(), devices, anyRow, nullptr);
    }();
    if (!result) LogCache(m_path, "load given up", result.Reason());
    if (anyRow && onLoaded) {
        onLoaded();
    }
    return result;
}

CacheResult DeviceCache::Find(const std::u16string& sn, std::optional<DeviceInfo>& found) const {
    std::vector<std::optional<DeviceInfo>> rows;
    const CacheResult result = FindMany({sn}, rows);
    found = result ? std::move(rows.front()) : std::nullopt;
    return result;
}

CacheResult DeviceCache::FindMany(const std::vector<std::u16string>& sns,
                                  std::vector<std::optional<DeviceInfo>>& found) const {
    found.assign(sns.size(), std::nullopt);
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Read, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    bool present = false;
    if (CacheResult table = TableForReading(db, present); !table || !present) return table;
    const Statement select = Prepare(db, kSelectOne);
    if (!select) return ProblemOf(db, sqlite3_extended_errcode(db));
    // One read transaction: the rows belong to one state of the file.
    if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    for (std::size_t i = 0; i < sns.size(); ++i) {
        // The key outlives the steps: the statement binds its bytes without a copy.
        const StoredKey key(sns[i]);
        sqlite3_reset(select.get());
        if (!key.Bind(select.get())) {
            const CacheResult failed = ProblemOf(db, sqlite3_extended_errcode(db));
            Exec(db, "ROLLBACK;");
            return failed;
        }
        // The UTF-8 row comes last when both forms have one, as a load leaves it in the map.
        const CacheResult read = ReadRows(db, select.get(), [&](const DeviceInfo& record) {
            found[i] = record;
            return true;
        });
        if (!read) {
            Exec(db, "ROLLBACK;");
            return read;
        }
    }
    Exec(db, "COMMIT;");
    return CacheResult::Ok();
}

CacheResult DeviceCache::ForEach(std::u16string_view search,
                                 const std::function<bool(const DeviceInfo&)>& visit) const {
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Read, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    // The rows go to a visitor that may wait for a slow reader of its output: no time limit.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    bool present = false;
    if (CacheResult table = TableForReading(db, present); !table || !present) return table;

    // The database narrows the rows by the bytes of the search text (its UTF-8, and its 8-bit
    // form for the 8-bit rows); the exact rule is applied to the texts as they read back. A
    // text with a lone surrogate has no bytes to look for: every row is read then.
    const std::u16string text(search);
    const bool narrow = !text.empty() && FromUtf8(ToUtf8(text)) == text;
    const std::string utf8 = ToUtf8(text);
    const std::string eightBit = Windows1252Bytes(text).value_or(utf8);
    std::string sql = kSelectAll;
    if (narrow) {
        sql +=
            " WHERE instr(CAST(SN AS BLOB),?1)>0 OR instr(CAST(TAGS AS BLOB),?1)>0 OR "
            "instr(CAST(SN AS BLOB),?2)>0 OR instr(CAST(TAGS AS BLOB),?2)>0";
    }
    sql += " ORDER BY SN COLLATE ";
    sql += kCollation;
    const Statement select = Prepare(db, sql.c_str());
    if (!select) return ProblemOf(db, sqlite3_extended_errcode(db));
    if (narrow && !(BindBlob(select.get(), 1, utf8) && BindBlob(select.get(), 2, eightBit))) {
        return ProblemOf(db, sqlite3_extended_errcode(db));
    }
    std::optional<std::u16string> previous;
    return ReadRows(db, select.get(), [&](const DeviceInfo& record) {
        // Both stored forms of one serial number are one device, as in the map.
        if (previous == record.sn) return true;
        if (!MatchesSearch(record.sn, record.tags, text)) return true;
        previous = record.sn;
        return visit(record);
    });
}

CacheResult DeviceCache::Clear() const {
    const CacheOperation operation = CacheOperation::Clear();
    std::string why;
    const WriteOutcome outcome = Apply({&operation, 1}, {}, &why);
    if (outcome != WriteOutcome::Written) LogNotWritten(m_path, {&operation, 1}, why);
    return outcome == WriteOutcome::Written
               ? CacheResult::Ok()
               : CacheResult::Fail(
                     outcome == WriteOutcome::Busy ? CacheProblem::Busy : CacheProblem::Failed,
                     why);
}

CacheResult DeviceCache::Store(const DeviceInfo& record) const { return StoreBatch({record}); }

CacheResult DeviceCache::Remove(const std::u16string& sn) const {
    std::vector<std::u16string> removed;
    return RemoveBatch({sn}, removed);
}

namespace {

// The operations in one transaction on an open connection; see DeviceCache::Apply.
CacheResult ApplyOn(const std::string& path, Session& session,
                    std::span<const CacheOperation> operations,
                    const std::function<bool()>& foldLog, std::vector<std::u16string>& missing) {
    sqlite3* db = session.db.get();
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        for (const CacheOperation& operation : operations) {
            bool found = true;
            if (!writer.Apply(operation, found)) {
                // A value the table refuses loses its own operation; a file that takes no
                // writes (read-only, full, locked, damaged) fails the whole batch, to be kept.
                if (!IsRowProblem(sqlite3_extended_errcode(db))) return RowFailed(db);
                LogNotWritten(path, {&operation, 1}, sqlite3_errmsg(db));
            } else if (!found) {
                missing.push_back(operation.record.sn);
            }
        }
        return CacheResult::Ok();
    });
    if (result && ((foldLog && foldLog()) || *session.walPages >= kFoldAfterPages)) {
        if (CacheResult folded = FoldLogOf(db); !folded) {
            LogCache(path, "log not folded into the file", folded.Reason());
        }
    }
    return result;
}

DeviceCache::WriteOutcome OutcomeOf(const CacheResult& result, std::string* why) {
    if (result) return DeviceCache::WriteOutcome::Written;
    if (why != nullptr) *why = result.Reason();
    return IsBusy(result) ? DeviceCache::WriteOutcome::Busy : DeviceCache::WriteOutcome::Failed;
}

}  // namespace

DeviceCache::WriteOutcome DeviceCache::Apply(std::span<const CacheOperation> operations,
                                             const std::function<bool()>& foldLog, std::string* why,
                                             std::vector<std::u16string>* gone) const {
    std::vector<std::u16string> missing;
    Session session;
    CacheResult result = Open(m_path, m_busyTimeout, Access::Write, session);
    if (result) result = ApplyOn(m_path, session, operations, foldLog, missing);
    if (result && gone != nullptr) *gone = std::move(missing);
    return OutcomeOf(result, why);
}

namespace {

// Opens the file for writing and runs the work in one write transaction.
template <class Work>
CacheResult Write(const std::string& path, std::chrono::milliseconds busyTimeout, Work&& work) {
    Session session;
    if (CacheResult opened = Open(path, busyTimeout, Access::Write, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        return work(db, writer);
    });
    if (result && *session.walPages >= kFoldAfterPages) FoldLogOf(db);
    return result;
}

}  // namespace

CacheResult DeviceCache::StoreBatch(const std::vector<DeviceInfo>& records,
                                    std::vector<bool>* existed) const {
    std::vector<bool> had;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        for (const DeviceInfo& record : records) {
            bool exists = false;
            if (existed != nullptr && !writer.Exists(record.sn, exists)) return RowFailed(db);
            had.push_back(exists);
            if (!writer.Store(record)) return RowFailed(db);
        }
        return CacheResult::Ok();
    });
    if (result && existed != nullptr) *existed = std::move(had);
    return result;
}

CacheResult DeviceCache::Present(const std::vector<std::u16string>& sns,
                                 std::vector<bool>& present) const {
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Read, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    bool table = false;
    if (CacheResult read = TableForReading(db, table); !read) return read;
    std::vector<bool> found(sns.size(), false);
    if (table) {
        // One read transaction, so that the answers belong to one state of the file.
        if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
        RowWriter reader(db);
        for (size_t i = 0; i < sns.size(); ++i) {
            bool exists = false;
            if (!reader.Exists(sns[i], exists)) {
                CacheResult failed = RowFailed(db);
                Exec(db, "ROLLBACK;");
                return failed;
            }
            found[i] = exists;
        }
        Exec(db, "COMMIT;");
    }
    present = std::move(found);
    return CacheResult::Ok();
}

CacheResult DeviceCache::RemoveBatch(const std::vector<std::u16string>& sns,
                                     std::vector<std::u16string>& removed) const {
    std::vector<std::u16string> deleted;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        for (const std::u16string& sn : sns) {
            bool had = false;
            if (!writer.Remove(sn, &had)) return RowFailed(db);
            if (had) deleted.push_back(sn);
        }
        return CacheResult::Ok();
    });
    if (result) removed = std::move(deleted);
    return result;
}

CacheResult DeviceCache::StoreTags(const std::u16string& sn, const std::u16string& tags,
                                   bool* updated) const {
    bool changed = false;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        return writer.SetTags(sn, tags, &changed) ? CacheResult::Ok() : RowFailed(db);
    });
    if (result && updated != nullptr) *updated = changed;
    return result;
}

CacheResult DeviceCache::StoreAnswers(const std::vector<DeviceInfo>& answers,
                                      std::vector<bool>& updated) const {
    std::vector<bool> found;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        for (const DeviceInfo& answer : answers) {
            bool changed = false;
            if (!writer.SetAnswer(answer, &changed)) return RowFailed(db);
            found.push_back(changed);
        }
        return CacheResult::Ok();
    });
    if (result) updated = std::move(found);
    return result;
}

CacheResult DeviceCache::StoreLastActivity(const DeviceInfo& device, bool* updated) const {
    bool changed = false;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        return writer.SetLastActivity(device, &changed) ? CacheResult::Ok() : RowFailed(db);
    });
    if (result && updated != nullptr) *updated = changed;
    return result;
}

CacheResult DeviceCache::StoreLastActivities(std::span<const ActivityUpdate> updates,
                                             std::vector<bool>& stored) const {
    std::vector<bool> changed;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        for (const ActivityUpdate& update : updates) {
            const DeviceInfo device{.sn = update.sn,
                                    .lastActivity = update.lastActivity,
                                    .lastActivitySeconds = update.lastActivitySeconds};
            bool had = false;
            if (!writer.SetLastActivity(device, &had)) return RowFailed(db);
            changed.push_back(had);
        }
        return CacheResult::Ok();
    });
    if (result) {
        stored = std::move(changed);
    } else {
        stored.assign(updates.size(), false);
    }
    return result;
}

CacheResult DeviceCache::FoldLog() const {
    struct stat info {};
    if (stat(m_path.c_str(), &info) != 0 && errno == ENOENT) return CacheResult::Ok();
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Write, session); !opened) {
        return opened;
    }
    CacheResult folded = FoldLogOf(session.db.get());
    if (!folded) LogCache(m_path, "log not folded into the file", folded.Reason());
    return folded;
}

namespace {

// The record of a serial number as Find reads it, on a connection inside a transaction.
CacheResult FindRow(sqlite3* db, const std::u16string& sn, std::optional<DeviceInfo>& found) {
    found.reset();
    const Statement select = Prepare(db, kSelectOne);
    const StoredKey key(sn);
    if (!select || !key.Bind(select.get())) return ProblemOf(db, sqlite3_extended_errcode(db));
    return ReadRows(db, select.get(), [&](const DeviceInfo& record) {
        found = record;
        return true;
    });
}

}  // namespace

CacheResult DeviceCache::EditTags(
    const std::u16string& sn,
    const std::function<std::optional<std::u16string>(const DeviceInfo&)>& edit,
    std::optional<DeviceInfo>& found) const {
    found.reset();
    // A tag goes into a cache that is there; a mistyped path is no new cache.
    if (CacheResult checked = CheckPath(m_path, false); !checked) return checked;
    std::optional<DeviceInfo> row;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        if (CacheResult read = FindRow(db, sn, row); !read || !row) return read;
        const std::optional<std::u16string> tags = edit(*row);
        if (!tags) return CacheResult::Ok();
        if (!writer.SetTags(sn, *tags, nullptr)) return RowFailed(db);
        row->tags = *tags;
        return CacheResult::Ok();
    });
    if (result) found = std::move(row);
    return result;
}

CacheResult DeviceCache::StoreDevice(const DeviceInfo& record, KnownSerial known, bool& existed,
                                     DeviceInfo& stored) const {
    DeviceInfo written = record;
    bool had = false;
    CacheResult result = Write(m_path, m_busyTimeout, [&](sqlite3* db, RowWriter& writer) {
        std::optional<DeviceInfo> row;
        if (CacheResult read = FindRow(db, record.sn, row); !read) return read;
        had = row.has_value();
        if (had && known == KnownSerial::Refuse) {
            written = std::move(*row);
            return CacheResult::Ok();
        }
        if (had && known == KnownSerial::ReplaceKeepingTags) written.tags = row->tags;
        return writer.Store(written) ? CacheResult::Ok() : RowFailed(db);
    });
    if (result) {
        existed = had;
        stored = std::move(written);
    }
    return result;
}

CacheResult DeviceCache::StoreEach(const std::function<bool(const StoreSink&)>& produce,
                                   bool& committed) const {
    committed = false;
    Session session;
    // Shared locks: readers go on reading the rows of before while the records come in.
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Shared, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    // The records come as fast as the caller reads them: no time limit. A page cache of 64 MiB
    // keeps a million rows in any order from spilling to the log and being read back.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    Exec(db, "PRAGMA cache_size=-65536;");
    bool givenUp = false;
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        CacheResult stored;
        const bool produced = produce([&](const DeviceInfo& record, bool& existed) {
            existed = false;
            if (!stored) return false;
            if (!writer.Exists(record.sn, existed) || !writer.Store(record)) {
                stored = RowFailed(db);
                return false;
            }
            return true;
        });
        if (!stored) return stored;
        givenUp = !produced;
        // A failed result is what rolls the transaction back.
        return produced ? CacheResult::Ok() : CacheResult::Fail(CacheProblem::Failed);
    });
    if (givenUp) return CacheResult::Ok();
    committed = static_cast<bool>(result);
    if (committed && *session.walPages >= kFoldAfterPages) FoldLogOf(db);
    return result;
}

CacheResult DeviceCache::PresentEach(
    const std::function<bool(const PresenceSink&)>& produce) const {
    Session session;
    if (CacheResult opened = Open(m_path, m_busyTimeout, Access::Read, session); !opened) {
        return opened;
    }
    sqlite3* db = session.db.get();
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    bool table = false;
    if (CacheResult read = TableForReading(db, table); !read) return read;
    if (!table) {
        produce([](const std::u16string&, bool& present) {
            present = false;
            return true;
        });
        return CacheResult::Ok();
    }
    // One read transaction, so that the answers belong to one state of the file.
    if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    RowWriter reader(db);
    CacheResult read;
    produce([&](const std::u16string& sn, bool& present) {
        present = false;
        if (!read) return false;
        if (!reader.Exists(sn, present)) {
            read = RowFailed(db);
            return false;
        }
        return true;
    });
    Exec(db, "ROLLBACK;");
    return read;
}

// Many last activities at once, for the command line's power runs.
struct KeptCacheConnection::State {
    Session session;
    // The file at the path when last looked: whether there was one, and which.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The data version from which the open connection counts other programs' commits.
    std::optional<int64_t> version;
    // A change seen and not yet told by ChangedElsewhere.
    bool pending = false;

    // Looks at the file at the path; true when it is not the one seen last.
    bool LookAtPath(const std::string& path) {
        struct stat info {};
        const bool now = stat(path.c_str(), &info) == 0;
        const bool same =
            now == exists && (!now || (info.st_dev == device && info.st_ino == inode));
        exists = now;
        device = now ? info.st_dev : 0;
        inode = now ? info.st_ino : 0;
        return !same;
    }
};

KeptCacheConnection::KeptCacheConnection(DeviceCache cache)
    : m_cache(std::move(cache)), m_state(std::make_unique<State>()) {
    m_state->LookAtPath(m_cache.Path());
}

KeptCacheConnection::~KeptCacheConnection() = default;

void KeptCacheConnection::FollowPath() {
    State& state = *m_state;
    if (state.LookAtPath(m_cache.Path())) {
        state.session = Session();
        state.version.reset();
        state.pending = true;
    }
}

CacheResult KeptCacheConnection::EnsureOpen(Clock::time_point deadline) {
    State& state = *m_state;
    if (!state.session.db) {
        CacheResult opened =
            Open(m_cache.Path(), m_cache.BusyTimeout(), Access::Shared, state.session);
        if (opened) {
            // A file this connection made is no change of another program's.
            if (!state.exists) state.LookAtPath(m_cache.Path());
            int64_t version = 0;
            opened = ReadDataVersion(state.session.db.get(), version);
            state.version = version;
        }
        if (!opened) {
            state.session = Session();
            state.version.reset();
            return opened;
        }
    }
    Arm(state.session, deadline);
    return CacheResult::Ok();
}

CacheResult KeptCacheConnection::Load(DeviceMap& devices) {
    State& state = *m_state;
    FollowPath();
    bool anyRow = false;
    CacheResult result = EnsureOpen(Clock::now() + m_cache.BusyTimeout());
    if (result) {
        int64_t version = 0;
        result = LoadRows(state.session.db.get(), devices, anyRow, &version);
        if (result) {
            state.version = version;
            state.pending = false;
        }
    }
    if (!result &&
        (result.problem == CacheProblem::NoPermission || result.problem == CacheProblem::Missing ||
         result.problem == CacheProblem::Failed)) {
        // A file this user may only read still shows its devices (and logs its own failure).
        return m_cache.Load(devices);
    }
    if (!result) LogCache(m_cache.Path(), "load given up", result.Reason());
    return result;
}

DeviceCache::WriteOutcome KeptCacheConnection::Apply(std::span<const CacheOperation> operations,
                                                     const std::function<bool()>& foldLog,
                                                     std::string* why,
                                                     std::vector<std::u16string>* gone,
                                                     std::optional<Clock::time_point> deadline) {
    // Writes go to the file at the path, not to one that another program deleted or replaced.
    FollowPath();
    std::vector<std::u16string> missing;
    CacheResult result = EnsureOpen(deadline.value_or(Clock::now() + m_cache.BusyTimeout()));
    if (result) result = ApplyOn(m_cache.Path(), m_state->session, operations, foldLog, missing);
    if (result && gone != nullptr) *gone = std::move(missing);
    if (!result && result.problem != CacheProblem::Busy && m_state->session.db) {
        // A connection opened while the file could only be read stays read-only, and one that
        // met a full disk or a damaged file may hold stale state: the next attempt opens anew.
        // Other programs' commits meanwhile are not counted then, so they are told once more.
        m_state->session = Session();
        m_state->version.reset();
        m_state->pending = true;
    }
    return OutcomeOf(result, why);
}

bool KeptCacheConnection::ChangedElsewhere() {
    State& state = *m_state;
    FollowPath();
    if (state.exists && EnsureOpen(Clock::now())) {
        int64_t version = 0;
        if (ReadDataVersion(state.session.db.get(), version)) {
            if (state.version && *state.version != version) state.pending = true;
            state.version = version;
        }
    }
    return std::exchange(state.pending, false);
}

}  // namespace zelvar
