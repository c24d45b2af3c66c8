/*
 * Moves device records between DeviceInfo and the DEVICEINFO table. ApplyOn runs a batch of
 * operations in one write transaction: a RowWriter carries out each one with statements it
 * prepares once and reuses, and the history entries of those that took effect go in last. LoadRows
 * and FindRow go the other way, turning result rows into records. A serial number may be stored in
 * two byte forms, so lookups by key match both. Texts are bound without a copy and have to stay
 * alive until their statement has run.
 */
#include "devices/CacheRows.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/Utf.h"
#include "devices/StoredText.h"

namespace zelvar::cachedb {

namespace {

constexpr const char* kDeleteAll = "DELETE FROM DEVICEINFO;";
// Parameters 1 and 2 are the two stored forms of one serial number, which is why the values in the
// updates below start at 3. Equal forms do no harm: IN just tests the same value twice.
constexpr const char* kDeleteOne = "DELETE FROM DEVICEINFO WHERE SN IN (?1,?2);";
constexpr const char* kExists = "SELECT 1 FROM DEVICEINFO WHERE SN IN (?1,?2)";
constexpr const char* kSetLastActivity =
    "UPDATE DEVICEINFO SET LASTACTIVITY=?3 WHERE SN IN (?1,?2);";
constexpr const char* kSetTags = "UPDATE DEVICEINFO SET TAGS=?3 WHERE SN IN (?1,?2);";
constexpr const char* kSetAnswer =
    "UPDATE DEVICEINFO SET IP=?3,MANUFACTURER=?4,MODEL=?5,AGENTVER=?6 WHERE SN IN (?1,?2);";
constexpr const char* kStoreWithActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,LASTACTIVITY,TAGS) "
    "VALUES(?,?,?,?,?,?,?);";
// REPLACE deletes the old row before it inserts, so the column left out here takes the table's
// default, not the old row's last activity.
constexpr const char* kStoreWithoutActivity =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS) "
    "VALUES(?,?,?,?,?,?);";

constexpr std::pair<const char*, std::u16string DeviceInfo::*> kTextColumns[] = {
    {"SN", &DeviceInfo::sn},
    {"IP", &DeviceInfo::ip},
    {"MANUFACTURER", &DeviceInfo::manufacturer},
    {"MODEL", &DeviceInfo::model},
    {"AGENTVER", &DeviceInfo::agentVersion},
    {"TAGS", &DeviceInfo::tags},
};

// Any stored form a number of seconds may have; rows may come from other writers than this one.
std::optional<int64_t> ColumnSeconds(sqlite3_stmt* stmt, int column) {
    // The type is asked before the value is fetched: a fetch may convert the value, after which
    // SQLite leaves the reported type undefined.
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt, column);
        case SQLITE_FLOAT: {
            // Fractions are cut toward zero, so 12.9 gives 12. The upper bound is 2^63, one more
            // than int64_t can hold, hence the strict comparison; the negated test also turns away
            // NaN.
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
            // The whole text must be one number in range: "1700000000" is taken, while "12a", "
            // 12", "+12" and a number too large for int64_t count as unknown.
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
    // "2024-01-31 08:05:09" has 19 characters, and a five-digit year makes 20. The length is known
    // only once SetLastActivity has written the text, so a misfit is cleared again afterwards.
    constexpr size_t kFormLength = 19;
    SetLastActivity(record, *seconds);
    if (record.lastActivity.size() != kFormLength) {
        record.lastActivity.clear();
        record.lastActivitySeconds.reset();
    }
}

}  // namespace

// The second form falls back to the first when the serial number has no legacy bytes. Comparing
// the two therefore tells whether a row under another spelling is possible. The fallback reads
// `utf8`, so that member must be initialised first.
StoredKey::StoredKey(const std::u16string& sn)
    : utf8(ToUtf8(sn)), eightBit(LegacyStoredBytes(sn).value_or(utf8)) {}

bool RowWriter::Store(const DeviceInfo& record) {
    const std::optional<int64_t> seconds = StoredLastActivity(record);
    const StoredKey key(record.sn);
    // The insert writes the UTF-8 form, and a row under the other form would not be replaced by
    // it. Where the forms differ, both are deleted first, or the device could end up with two
    // rows.
    if (key.eightBit != key.utf8 && !Keyed(m_delete, kDeleteOne, key)) return false;
    Statement& insert = seconds ? m_storeWith : m_storeWithout;
    sqlite3_stmt* stmt = Ready(insert, seconds ? kStoreWithActivity : kStoreWithoutActivity);
    if (stmt == nullptr) return false;
    // These strings must live until the step below, since the statement holds pointers into them.
    const std::string ip = ToUtf8(record.ip);
    const std::string manufacturer = ToUtf8(record.manufacturer);
    const std::string model = ToUtf8(record.model);
    const std::string agentVersion = ToUtf8(record.agentVersion);
    const std::string tags = ToUtf8(record.tags);
    // A value that cannot be bound would be stored as NULL: store nothing instead.
    bool bound = BindText(stmt, 1, key.utf8) && BindText(stmt, 2, ip) &&
                 BindText(stmt, 3, manufacturer) && BindText(stmt, 4, model) &&
                 BindText(stmt, 5, agentVersion);
    // The time takes parameter 6 and moves the tags to 7; without it the tags are parameter 6. The
    // numbers follow the column order of the two insert statements.
    if (seconds) {
        bound =
            bound && sqlite3_bind_int64(stmt, 6, *seconds) == SQLITE_OK && BindText(stmt, 7, tags);
    } else {
        bound = bound && BindText(stmt, 6, tags);
    }
    return bound && sqlite3_step(stmt) == SQLITE_DONE;
}

bool RowWriter::StoreAnswer(const DeviceInfo& record) {
    bool updated = false;
    // A failed update ends here and is not mistaken for a missing row. The full insert, with tags
    // and last activity, runs only after an update that worked but matched nothing.
    if (!SetAnswer(record, &updated)) return false;
    return updated || Store(record);
}

bool RowWriter::Remove(const std::u16string& sn, bool* removed) {
    const bool done = Keyed(m_delete, kDeleteOne, StoredKey(sn));
    // sqlite3_changes reports the last completed write, so it counts only if this delete went
    // through. Removing an absent row succeeds, with `removed` false.
    if (removed != nullptr) *removed = done && sqlite3_changes(m_db) > 0;
    return done;
}

bool RowWriter::SetTags(const std::u16string& sn, const std::u16string& tags, bool* updated) {
    const std::string text = ToUtf8(tags);
    return SetColumn(m_setTags, kSetTags, sn, updated,
                     [&](sqlite3_stmt* stmt) { return BindText(stmt, 3, text); });
}

bool RowWriter::SetAnswer(const DeviceInfo& device, bool* updated) {
    const std::string ip = ToUtf8(device.ip);
    const std::string manufacturer = ToUtf8(device.manufacturer);
    const std::string model = ToUtf8(device.model);
    const std::string agentVersion = ToUtf8(device.agentVersion);
    return SetColumn(m_setAnswer, kSetAnswer, device.sn, updated, [&](sqlite3_stmt* stmt) {
        return BindText(stmt, 3, ip) && BindText(stmt, 4, manufacturer) &&
               BindText(stmt, 5, model) && BindText(stmt, 6, agentVersion);
    });
}

bool RowWriter::SetLastActivity(const DeviceInfo& device, bool* updated) {
    const std::optional<int64_t> seconds = StoredLastActivity(device);
    return SetColumn(m_setActivity, kSetLastActivity, device.sn, updated, [&](sqlite3_stmt* stmt) {
        // An unknown time is written as NULL, which erases the stored one instead of keeping it.
        return (seconds ? sqlite3_bind_int64(stmt, 3, *seconds) : sqlite3_bind_null(stmt, 3)) ==
               SQLITE_OK;
    });
}

bool RowWriter::Clear() { return static_cast<bool>(Exec(m_db, kDeleteAll)); }

bool RowWriter::Exists(const std::u16string& sn, bool& exists) {
    // The key outlives the step: the statement binds its bytes without a copy.
    const StoredKey key(sn);
    sqlite3_stmt* ready = Ready(m_exists, kExists);
    if (ready == nullptr || !key.Bind(ready)) return false;
    const int rc = sqlite3_step(ready);
    // A row means yes and a finished statement means no; both are successes. After any other code
    // `exists` is false as well, so the return value has to be checked first.
    exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool RowWriter::Apply(const CacheOperation& operation, bool& found) {
    // Only the two single-column writes can change this to false. Removing a row that is not there
    // still counts as found, so ApplyOn writes its history entries.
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
        case CacheOperation::Kind::Record:
            return true;  // its history entries only
    }
    return false;
}

// Prepares on first use and keeps the statement, so a batch compiles each text once. The reset has
// to precede new binds, because SQLite refuses to bind to a statement that has been stepped and
// not reset. Clearing drops the pointers to the previous row's strings.
sqlite3_stmt* RowWriter::Ready(Statement& stmt, const char* sql) {
    if (!stmt) stmt = Prepare(m_db, sql);
    if (!stmt) return nullptr;
    sqlite3_reset(stmt.get());
    sqlite3_clear_bindings(stmt.get());
    return stmt.get();
}

// Success means SQLITE_DONE, so this suits statements that return no rows; a SELECT that finds
// something would count as failed.
bool RowWriter::Keyed(Statement& stmt, const char* sql, const StoredKey& key) {
    sqlite3_stmt* ready = Ready(stmt, sql);
    return ready != nullptr && key.Bind(ready) && sqlite3_step(ready) == SQLITE_DONE;
}

// Columns are matched by name, so their order in the query does not matter. A column the query
// lacks leaves its field empty, and one with an unknown name is skipped.
DeviceInfo ReadRow(sqlite3_stmt* stmt) {
    DeviceInfo record;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        // SQLite returns null here when it runs out of memory, and strcmp must not see that.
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

CacheResult FindRow(sqlite3* db, const std::u16string& sn, std::optional<DeviceInfo>& found) {
    // Emptied first, so that success with no value means there is no such row.
    found.reset();
    const Statement select = Prepare(db, kSelectOne);
    const StoredKey key(sn);
    if (!select || !key.Bind(select.get())) return ProblemOf(db, sqlite3_extended_errcode(db));
    return ReadRows(db, select.get(), [&](const DeviceInfo& record) {
        found = record;
        return true;
    });
}

CacheResult LoadRows(sqlite3* db, DeviceMap& devices, bool& anyRow, int64_t* version) {
    bool present = false;
    if (CacheResult read = TableForReading(db, present); !read) return read;
    // InWriteTransaction calls EnsureTable before the work, so empty work is enough to create the
    // table. There are no rows to load, and `devices` and `anyRow` stay as they were.
    if (!present) {
        // A new table goes into the file itself at once.
        CacheResult created = InWriteTransaction(db, [] { return CacheResult::Ok(); });
        if (!created) return created;
        FoldLogOf(db);
        return version != nullptr ? ReadDataVersion(db, *version) : CacheResult::Ok();
    }
    if (version != nullptr) {
        // One read transaction makes the rows and the version come from the same state of the
        // file. Otherwise a commit between the two reads would give a version newer than the rows,
        // and that change would look as if it had been loaded.
        if (CacheResult begun = Exec(db, "BEGIN;"); !begun) return begun;
    }
    const Statement select = Prepare(db, kSelectAll);
    // A row that fails to read (busy, damaged file) ends the load with the rows read so far.
    CacheResult result = !select ? ProblemOf(db, sqlite3_extended_errcode(db))
                                 : ReadRows(db, select.get(), [&](const DeviceInfo& record) {
                                       devices.LookupOrInsert(record.sn) = record;
                                       // Only ever set to true, so the caller has to start it at
                                       // false.
                                       anyRow = true;
                                       return true;
                                   });
    if (version != nullptr) {
        if (result) result = ReadDataVersion(db, *version);
        // Runs after a failed load too: a read transaction left open would hold its old view of
        // the file and keep the log from being emptied.
        Exec(db, "COMMIT;");
    }
    return result;
}

CacheResult ApplyOn(const std::string& path, Session& session,
                    std::span<const CacheOperation> operations,
                    const std::function<bool()>& foldLog, std::vector<std::u16string>& missing,
                    const HistoryRetention& retention) {
    sqlite3* db = session.db.get();
    CacheResult result = InWriteTransaction(db, [&] {
        RowWriter writer(db);
        // The entries of the operations that were made; an operation lost, or a column write
        // that found no row, did not happen and has none.
        std::vector<HistoryEntry> history;
        for (const CacheOperation& operation : operations) {
            bool found = true;
            // Take three operations where the second breaks a constraint: it is logged as given
            // up, and the first and third are still committed. If the second meets a full disk
            // instead, the return makes InWriteTransaction roll back the first, and the third is
            // not tried.
            if (!writer.Apply(operation, found)) {
                // A value the table refuses loses its own operation; a file that takes no
                // writes (read-only, full, locked, damaged) fails the whole batch, to be kept.
                if (!IsRowProblem(sqlite3_extended_errcode(db))) return RowFailed(db);
                LogNotWritten(path, {&operation, 1}, sqlite3_errmsg(db));
            } else if (!found) {
                // No failure: the batch goes on, and the caller learns from this list which serial
                // numbers had no row.
                missing.push_back(operation.record.sn);
            } else {
                history.insert(history.end(), operation.history.begin(), operation.history.end());
            }
        }
        // Entries the file does not take fail the batch: kept and tried again with the changes.
        return WriteHistory(db, history, retention);
    });
    // Folding waits until the commit is done, because SQLite cannot checkpoint inside a write
    // transaction. With no `foldLog`, or one that says no, a log of 255 pages stays and one of 256
    // is folded. A failed fold is only logged: the changes are already committed, so the result
    // remains a success.
    if (result && ((foldLog && foldLog()) || *session.walPages >= kFoldAfterPages)) {
        if (CacheResult folded = FoldLogOf(db); !folded) {
            LogCache(path, "log not folded into the file", folded.Reason());
        }
    }
    return result;
}

}  // namespace zelvar::cachedb
