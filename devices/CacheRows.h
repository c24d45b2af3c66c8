#pragma once

// Inside the device cache only: the one row reader and the one row writer.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/CacheConnection.h"
#include "devices/CacheOperation.h"
#include "devices/CacheReasons.h"
#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar::cachedb {

inline constexpr const char* kSelectAll = "SELECT * FROM DEVICEINFO";
// A serial number has up to two stored forms: its UTF-8 and, when it has one, its 8-bit form.
// ?1 is the UTF-8 form, ?2 the 8-bit form (or the UTF-8 form again).
inline constexpr const char* kSelectOne =
    "SELECT * FROM DEVICEINFO WHERE SN IN (?1,?2) ORDER BY SN=?1";

// The stored forms of a serial number: its UTF-8, and its 8-bit form where it has one (else the
// UTF-8 again, so that statements take two keys either way).
struct StoredKey {
    explicit StoredKey(const std::u16string& sn);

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
    bool Store(const DeviceInfo& record);
    // The answer's columns into the row there now; a new row only when there is none. Both in
    // the caller's transaction, so nothing of another program's can come between.
    bool StoreAnswer(const DeviceInfo& record);
    // Deletes the rows of both stored forms; `removed` tells whether there was one.
    bool Remove(const std::u16string& sn, bool* removed = nullptr);
    bool SetTags(const std::u16string& sn, const std::u16string& tags, bool* updated);
    bool SetAnswer(const DeviceInfo& device, bool* updated);
    bool SetLastActivity(const DeviceInfo& device, bool* updated);
    bool Clear();
    // Whether the serial number has a row, in either stored form.
    bool Exists(const std::u16string& sn, bool& exists);
    // `found` is false when a column write found no row to change.
    bool Apply(const CacheOperation& operation, bool& found);

private:
    sqlite3_stmt* Ready(Statement& stmt, const char* sql);
    bool Keyed(Statement& stmt, const char* sql, const StoredKey& key);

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

// The one row reader: a row of "SELECT *", each column chosen by its name.
DeviceInfo ReadRow(sqlite3_stmt* stmt);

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

// The record of a serial number as Find reads it, on a connection inside a transaction.
CacheResult FindRow(sqlite3* db, const std::u16string& sn, std::optional<DeviceInfo>& found);

// Every row into the map; a missing table is created. With `version`, the rows are read in one
// transaction whose data version it receives.
CacheResult LoadRows(sqlite3* db, DeviceMap& devices, bool& anyRow, int64_t* version);

// The operations in one transaction on an open connection; see DeviceCache::Apply.
// The operations' history entries go into the same transaction, kept as `retention` says.
CacheResult ApplyOn(const std::string& path, Session& session,
                    std::span<const CacheOperation> operations,
                    const std::function<bool()>& foldLog, std::vector<std::u16string>& missing,
                    const HistoryRetention& retention);

}  // namespace zelvar::cachedb
