#include "devices/DeviceCache.h"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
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
constexpr const char* kDeleteOne = "DELETE FROM DEVICEINFO WHERE SN=?;";
// Both keys name the same device: its UTF-8 form and, when it has one, its 8-bit form.
constexpr const char* kSetLastActivity =
    "UPDATE DEVICEINFO SET LASTACTIVITY=?1 WHERE SN=?2 OR SN=?3;";
constexpr const char* kStoreWithActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,LASTACTIVITY,TAGS) "
    "VALUES(?,?,?,?,?,?,?);";
constexpr const char* kStoreWithoutActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS) "
    "VALUES(?,?,?,?,?,?);";

// Write-ahead log with synchronous=NORMAL: a commit costs no fsync, and a committed row survives a
// crash of the program (a power loss may take the last commits, never the file). Connections
// close without folding the log back into the database; the writes fold it themselves when they
// are done (a TRUNCATE checkpoint), so that the file alone holds every row whenever the program
// is idle, and the log replay at every open stays short.

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

constexpr std::pair<const char*, std::u16string DeviceInfo::*> kTextColumns[] = {
    {"SN", &DeviceInfo::sn},
    {"IP", &DeviceInfo::ip},
    {"MANUFACTURER", &DeviceInfo::manufacturer},
    {"MODEL", &DeviceInfo::model},
    {"AGENTVER", &DeviceInfo::agentVersion},
    {"TAGS", &DeviceInfo::tags},
};

// A failed statement is dropped with its message; the operation goes on with its next step.
// The result code and, on failure, the message go to the caller.
int Exec(sqlite3* db, const char* sql, std::string* why = nullptr) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK && why != nullptr) {
        *why = error != nullptr ? error : sqlite3_errstr(rc);
    }
    sqlite3_free(error);
    return rc;
}

bool IsBusy(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void LogCache(const std::string& path, std::string_view what, std::string_view why) {
    if (LogEnabled(LogCategory::Cache)) {
        WriteLog(LogCategory::Cache,
                 "cache " + LogField(path) + ": " + std::string(what) + ": " + LogField(why));
    }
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

int RememberWalPages(void* pages, sqlite3*, const char*, int count) {
    *static_cast<int*>(pages) = count;
    return SQLITE_OK;
}

Connection Open(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection db(raw, &sqlite3_close);
    if (opened != SQLITE_OK) {
        db.reset();
    } else {
        sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    return db;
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

// How an operation may lock the file.
enum class Locking {
    // Alone with the file, as it nearly always is, the connection locks the file for itself: its
    // log index then lives in its own memory, with no shared-memory file to map and rebuild at
    // every open, which halves the cost of a store. When another connection has the file open
    // (another thread, another program, even an idle database browser), or the file is
    // read-only, the operation falls back to shared locks.
    AloneWhenFree,
    // Shared locks only. This also leaves the shared-memory index beside the file, which a
    // reader needs once the folder has turned read-only while the log still holds rows.
    Shared,
};

using BusyClock = std::chrono::steady_clock;

// The statements of one operation share one deadline: a file that another program keeps locked
// holds the operation for the busy timeout, not for the busy timeout of each statement.
int WaitUntilDeadline(void* deadline, int attempts) {
    const BusyClock::time_point end = *static_cast<const BusyClock::time_point*>(deadline);
    const BusyClock::time_point now = BusyClock::now();
    if (now >= end) {
        return 0;
    }
    // Short steps first, for the usual lock that another writer holds for a moment.
    const std::chrono::milliseconds step(attempts < 4 ? 1 << attempts : 10);
    std::this_thread::sleep_for(std::min<BusyClock::duration>(step, end - now));
    return 1;
}

// Opens the file, runs the work on the connection, closes it. Nothing happens when the file
// cannot be opened (false); failures inside the work are the work's own to drop. With shared
// locks the operation waits up to the busy timeout in all for the other connections.
template <class Work>
bool WithConnection(const std::string& path, std::chrono::milliseconds busyTimeout, Locking locking,
                    Work&& work) {
    BusyClock::time_point deadline;  // outlives the connection, whose busy handler reads it
    Connection db = Open(path);
    if (!db) {
        return false;
    }
    bool alone = false;
    if (locking == Locking::AloneWhenFree) {
        // A new connection does not wait for a lock: a busy file fails at once.
        Exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE;");
        alone = UseWal(db.get());
        if (!alone) {
            db = Open(path);
            if (!db) {
                return false;
            }
        }
    }
    if (!alone) {
        deadline = BusyClock::now() + std::min(busyTimeout, std::chrono::milliseconds(INT_MAX));
        sqlite3_busy_handler(db.get(), &WaitUntilDeadline, &deadline);
        UseWal(db.get());
    }
    Exec(db.get(), "PRAGMA synchronous=NORMAL;");
    work(db.get());
    return true;
}

// Folds the log back into the file and empties it. Never waits: a reader that holds the log
// keeps it for a later fold. True when the log is empty now.
bool FoldLogOf(sqlite3* db, std::string* why) {
    sqlite3_busy_timeout(db, 0);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK && why != nullptr) *why = sqlite3_errmsg(db);
    return rc == SQLITE_OK;
}

// The same, for the writes: a log left unfolded is worth a log line.
bool FoldLogAfterWrite(const std::string& path, sqlite3* db) {
    std::string why;
    const bool folded = FoldLogOf(db, &why);
    if (!folded) LogCache(path, "log not folded into the file", why);
    return folded;
}

bool Step(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool RunKeyed(sqlite3* db, const char* sql, const std::string& key) {
    const Statement stmt = Prepare(db, sql);
    return stmt && BindText(stmt.get(), 1, key) && Step(stmt.get());
}

bool StoreRow(sqlite3* db, const DeviceInfo& record) {
    const std::optional<int64_t> seconds =
        record.lastActivity.empty() ? std::nullopt : ParseLocalTime(record.lastActivity);
    const std::string sn = ToUtf8(record.sn);
    const std::string ip = ToUtf8(record.ip);
    const std::string manufacturer = ToUtf8(record.manufacturer);
    const std::string model = ToUtf8(record.model);
    const std::string agentVersion = ToUtf8(record.agentVersion);
    const std::string tags = ToUtf8(record.tags);

    // A row that holds the serial number in 8-bit text is this record's row: it is rewritten
    // in UTF-8 rather than left beside the new one.
    if (const std::optional<std::string> legacy = LegacyStoredBytes(record.sn)) {
        if (!RunKeyed(db, kDeleteOne, *legacy)) return false;
    }
    const Statement insert = Prepare(db, seconds ? kStoreWithActivity : kStoreWithoutActivity);
    if (!insert) {
        return false;
    }
    sqlite3_stmt* stmt = insert.get();
    // A value that cannot be bound would be stored as NULL: store nothing instead.
    bool bound = BindText(stmt, 1, sn) && BindText(stmt, 2, ip) &&
                 BindText(stmt, 3, manufacturer) && BindText(stmt, 4, model) &&
                 BindText(stmt, 5, agentVersion);
    if (seconds) {
        bound =
            bound && sqlite3_bind_int64(stmt, 6, *seconds) == SQLITE_OK && BindText(stmt, 7, tags);
    } else {
        bound = bound && BindText(stmt, 6, tags);
    }
    return bound && Step(stmt);
}

bool RemoveRow(sqlite3* db, const std::u16string& sn) {
    bool removed = RunKeyed(db, kDeleteOne, ToUtf8(sn));
    if (const std::optional<std::string> legacy = LegacyStoredBytes(sn)) {
        removed = RunKeyed(db, kDeleteOne, *legacy) && removed;
    }
    return removed;
}

bool ApplyOne(sqlite3* db, const CacheOperation& operation) {
    switch (operation.kind) {
        case CacheOperation::Kind::Store:
            return StoreRow(db, operation.record);
        case CacheOperation::Kind::Remove:
            return RemoveRow(db, operation.record.sn);
        case CacheOperation::Kind::Clear:
            return Exec(db, kDeleteAll) == SQLITE_OK;
    }
    return false;
}

std::string_view ColumnBytes(sqlite3_stmt* stmt, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (bytes == nullptr) {
        return {};
    }
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

std::u16string ColumnText(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return {};
    }
    return DecodeStoredText(ColumnBytes(stmt, column));
}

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
std::u16string ActivityText(std::optional<int64_t> seconds) {
    if (!seconds || *seconds < 0) {
        return {};
    }
    std::u16string text = FormatLocalTime(*seconds);
    constexpr size_t kFormLength = 19;
    return text.size() == kFormLength ? text : std::u16string{};
}

DeviceInfo ReadRow(sqlite3_stmt* stmt) {
    DeviceInfo record;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (name == nullptr) {
            continue;
        }
        if (std::strcmp(name, "LASTACTIVITY") == 0) {
            record.lastActivity = sqlite3_column_type(stmt, i) == SQLITE_NULL
                                      ? std::u16string{}
                                      : ActivityText(ColumnSeconds(stmt, i));
            continue;
        }
        for (const auto& [columnName, field] : kTextColumns) {
            if (std::strcmp(name, columnName) == 0) {
                record.*field = ColumnText(stmt, i);
                break;
            }
        }
    }
    return record;
}

}  // namespace

DeviceCache::DeviceCache(std::string path, std::chrono::milliseconds busyTimeout)
    : m_path(std::move(path)), m_busyTimeout(busyTimeout) {}

void DeviceCache::Load(DeviceMap& devices, const std::function<void()>& onLoaded) const {
    bool anyRow = false;
    // Start-up reads with shared locks, so the files beside the database stay readable.
    const bool opened = WithConnection(m_path, m_busyTimeout, Locking::Shared, [&](sqlite3* db) {
        int walPages = 0;
        sqlite3_wal_hook(db, &RememberWalPages, &walPages);
        std::string why;
        if (Exec(db, kCreateTable, &why) != SQLITE_OK) {
            LogCache(m_path, "table not created", why);
        }
        // A new table goes into the file itself at once; a failure here is folded later.
        if (walPages > 0) FoldLogOf(db, nullptr);
        const Statement select = Prepare(db, kSelectAll);
        if (!select) {
            LogCache(m_path, "load given up", sqlite3_errmsg(db));
            return;
        }
        // A row that fails to read (busy, damaged file) ends the load with the rows read so far.
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const DeviceInfo record = ReadRow(select.get());
            devices.LookupOrInsert(record.sn) = record;
            anyRow = true;
        }
        if (rc != SQLITE_DONE) LogCache(m_path, "load cut short", sqlite3_errmsg(db));
    });
    if (!opened) LogCache(m_path, "load given up", "cannot open the file");
    if (anyRow && onLoaded) {
        onLoaded();
    }
}

void DeviceCache::Clear() const {
    const CacheOperation operation = CacheOperation::Clear();
    std::string why;
    if (Apply({&operation, 1}, {}, &why) == WriteOutcome::Busy) {
        LogNotWritten(m_path, {&operation, 1}, why);
    }
}

void DeviceCache::Store(DeviceInfo record) const {
    const CacheOperation operation = CacheOperation::Store(std::move(record));
    std::string why;
    if (Apply({&operation, 1}, {}, &why) == WriteOutcome::Busy) {
        LogNotWritten(m_path, {&operation, 1}, why);
    }
}

void DeviceCache::Remove(const std::u16string& sn) const {
    const CacheOperation operation = CacheOperation::Remove(sn);
    std::string why;
    if (Apply({&operation, 1}, {}, &why) == WriteOutcome::Busy) {
        LogNotWritten(m_path, {&operation, 1}, why);
    }
}

DeviceCache::WriteOutcome DeviceCache::Apply(std::span<const CacheOperation> operations,
                                             const std::function<bool()>& foldLog,
                                             std::string* why) const {
    WriteOutcome outcome = WriteOutcome::Failed;
    std::string message = "cannot open the file";
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree, [&](sqlite3* db) {
        const int begun = Exec(db, "BEGIN IMMEDIATE;", &message);
        if (begun != SQLITE_OK) {
            outcome = IsBusy(begun) ? WriteOutcome::Busy : WriteOutcome::Failed;
            return;
        }
        for (const CacheOperation& operation : operations) {
            if (!ApplyOne(db, operation)) {
                LogNotWritten(m_path, {&operation, 1}, sqlite3_errmsg(db));
            }
        }
        const int committed = Exec(db, "COMMIT;", &message);
        if (committed != SQLITE_OK) {
            Exec(db, "ROLLBACK;");
            outcome = IsBusy(committed) ? WriteOutcome::Busy : WriteOutcome::Failed;
            return;
        }
        outcome = WriteOutcome::Written;
        if (!foldLog || foldLog()) FoldLogAfterWrite(m_path, db);
    });
    if (outcome == WriteOutcome::Failed) {
        LogNotWritten(m_path, operations, message);
    }
    if (outcome != WriteOutcome::Written && why != nullptr) {
        *why = message;
    }
    return outcome;
}

}  // namespace zelvar

namespace zelvar {

namespace {

// A record's values in the form the store statements bind them.
struct StoredRow {
    explicit StoredRow(const DeviceInfo& record)
        : seconds(record.lastActivity.empty() ? std::nullopt : ParseLocalTime(record.lastActivity)),
          sn(ToUtf8(record.sn)),
          ip(ToUtf8(record.ip)),
          manufacturer(ToUtf8(record.manufacturer)),
          model(ToUtf8(record.model)),
          agentVersion(ToUtf8(record.agentVersion)),
          tags(ToUtf8(record.tags)) {}

    std::optional<int64_t> seconds;
    std::string sn, ip, manufacturer, model, agentVersion, tags;
};

// Runs the row's statement (reset first, so one statement serves many rows); false when a value
// could not be bound or the row was not written.
bool StepRow(sqlite3_stmt* stmt, const StoredRow& row) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    bool bound = BindText(stmt, 1, row.sn) && BindText(stmt, 2, row.ip) &&
                 BindText(stmt, 3, row.manufacturer) && BindText(stmt, 4, row.model) &&
                 BindText(stmt, 5, row.agentVersion);
    if (row.seconds) {
        bound = bound && sqlite3_bind_int64(stmt, 6, *row.seconds) == SQLITE_OK &&
                BindText(stmt, 7, row.tags);
    } else {
        bound = bound && BindText(stmt, 6, row.tags);
    }
    return bound && sqlite3_step(stmt) == SQLITE_DONE;
}

bool ExecChecked(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

// Runs the work inside one write transaction on an open connection, with the table present;
// commits when the work succeeded, rolls back otherwise.
template <class Work>
bool InWriteTransaction(sqlite3* db, Work&& work) {
    if (!ExecChecked(db, "BEGIN IMMEDIATE;")) {
        return false;
    }
    if (ExecChecked(db, kCreateTable) && work() && ExecChecked(db, "COMMIT;")) {
        return true;
    }
    Exec(db, "ROLLBACK;");
    return false;
}

// The same, then the log folded into the file: the batches are whole commands of their own.
template <class Work>
bool InWriteTransactionFolded(const std::string& path, sqlite3* db, Work&& work) {
    if (!InWriteTransaction(db, std::forward<Work>(work))) {
        return false;
    }
    FoldLogAfterWrite(path, db);
    return true;
}

}  // namespace

bool DeviceCache::LoadChecked(DeviceMap& devices) const {
    bool read = false;
    WithConnection(m_path, m_busyTimeout, Locking::Shared, [&](sqlite3* db) {
        // A read-only file that lacks the table cannot get it; the select then fails.
        Exec(db, kCreateTable);
        const Statement select = Prepare(db, kSelectAll);
        if (!select) {
            return;
        }
        DeviceMap rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const DeviceInfo record = ReadRow(select.get());
            rows.LookupOrInsert(record.sn) = record;
        }
        if (rc != SQLITE_DONE) {
            return;
        }
        if (devices.Empty()) {
            devices = std::move(rows);
        } else {
            for (const auto& [sn, record] : rows) {
                devices.LookupOrInsert(sn) = record;
            }
        }
        read = true;
    });
    return read;
}

bool DeviceCache::StoreBatch(const std::vector<DeviceInfo>& records) const {
    std::vector<StoredRow> rows;
    rows.reserve(records.size());
    for (const DeviceInfo& record : records) {
        rows.emplace_back(record);
    }
    bool written = false;
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree, [&](sqlite3* db) {
        written = InWriteTransactionFolded(m_path, db, [&] {
            const Statement withActivity = Prepare(db, kStoreWithActivity);
            const Statement withoutActivity = Prepare(db, kStoreWithoutActivity);
            if (!withActivity || !withoutActivity) {
                return false;
            }
            for (const StoredRow& row : rows) {
                if (!StepRow(row.seconds ? withActivity.get() : withoutActivity.get(), row)) {
                    return false;
                }
            }
            return true;
        });
    });
    return written;
}

bool DeviceCache::RemoveBatch(const std::vector<std::u16string>& sns,
                              std::vector<std::u16string>& removed) const {
    std::vector<std::u16string> deleted;
    bool written = false;
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree, [&](sqlite3* db) {
        written = InWriteTransactionFolded(m_path, db, [&] {
            const Statement remove = Prepare(db, kDeleteOne);
            if (!remove) {
                return false;
            }
            for (const std::u16string& sn : sns) {
                const std::string key = ToUtf8(sn);
                sqlite3_reset(remove.get());
                if (!BindText(remove.get(), 1, key) || sqlite3_step(remove.get()) != SQLITE_DONE) {
                    return false;
                }
                if (sqlite3_changes(db) > 0) {
                    deleted.push_back(sn);
                }
            }
            return true;
        });
    });
    if (written) {
        removed = std::move(deleted);
    }
    return written;
}

bool DeviceCache::StoreLastActivity(const std::u16string& sn, const std::u16string& lastActivity,
                                    bool* updated) const {
    const std::optional<int64_t> seconds =
        lastActivity.empty() ? std::nullopt : ParseLocalTime(lastActivity);
    const std::string key = ToUtf8(sn);
    const std::string eightBitKey = LegacyStoredBytes(sn).value_or(key);
    bool changed = false;
    bool written = false;
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree, [&](sqlite3* db) {
        written = InWriteTransaction(db, [&] {
            const Statement update = Prepare(db, kSetLastActivity);
            if (!update) {
                return false;
            }
            sqlite3_stmt* stmt = update.get();
            const bool bound = (seconds ? sqlite3_bind_int64(stmt, 1, *seconds)
                                        : sqlite3_bind_null(stmt, 1)) == SQLITE_OK &&
                               BindText(stmt, 2, key) && BindText(stmt, 3, eightBitKey);
            if (!bound || sqlite3_step(stmt) != SQLITE_DONE) {
                return false;
            }
            changed = sqlite3_changes(db) > 0;
            return true;
        });
    });
    if (written && updated != nullptr) {
        *updated = changed;
    }
    return written;
}

bool DeviceCache::FoldLog() const {
    bool folded = false;
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree,
                   [&](sqlite3* db) { folded = FoldLogAfterWrite(m_path, db); });
    return folded;
}

// Many last activities at once, for the command line's power runs.
bool DeviceCache::StoreLastActivities(std::span<const ActivityUpdate> updates,
                                      std::vector<bool>& stored) const {
    stored.assign(updates.size(), false);
    std::vector<bool> changed(updates.size(), false);
    bool written = false;
    WithConnection(m_path, m_busyTimeout, Locking::AloneWhenFree, [&](sqlite3* db) {
        written = InWriteTransactionFolded(m_path, db, [&] {
            const Statement update = Prepare(db, kSetLastActivity);
            if (!update) {
                return false;
            }
            sqlite3_stmt* stmt = update.get();
            for (std::size_t i = 0; i < updates.size(); ++i) {
                const ActivityUpdate& entry = updates[i];
                const std::optional<int64_t> seconds =
                    entry.lastActivity.empty() ? std::nullopt : ParseLocalTime(entry.lastActivity);
                const std::string key = ToUtf8(entry.sn);
                const std::string eightBitKey = LegacyStoredBytes(entry.sn).value_or(key);
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                const bool bound = (seconds ? sqlite3_bind_int64(stmt, 1, *seconds)
                                            : sqlite3_bind_null(stmt, 1)) == SQLITE_OK &&
                                   BindText(stmt, 2, key) && BindText(stmt, 3, eightBitKey);
                if (!bound || sqlite3_step(stmt) != SQLITE_DONE) {
                    return false;
                }
                changed[i] = sqlite3_changes(db) > 0;
            }
            return true;
        });
    });
    if (written) {
        stored = std::move(changed);
    }
    return written;
}

}  // namespace zelvar
