#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "devices/CacheOperation.h"
#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar {

// A new last activity for the row of one serial number (see DeviceCache::StoreLastActivities).
struct ActivityUpdate {
    std::u16string sn;
    std::u16string lastActivity;
};

// The device cache: table DEVICEINFO of an SQLite file, texts in UTF-8, LASTACTIVITY as 64-bit
// seconds since 1970-01-01 00:00:00 UTC (NULL when unknown). Texts that are not UTF-8 (rows of
// other tools) read as Windows-1252, and a store or removal of such a record acts on its row.
//
// Every operation opens its own connection and closes it again, so the operations may run on any
// thread, and in several threads or processes at the same time: a writer that finds the file busy
// waits up to the busy timeout before it gives up. No operation reports a failure: the cache is a
// convenience, the program goes on without it; every operation that gives up is logged
// (LogCategory::Cache). A file that is not a database, or cannot be written, is left byte for
// byte as it was. Each write folds the write-ahead log back into the file before it returns, so
// a copy of the file alone holds every row; StoreLastActivity, made for runs of many calls, leaves
// that to FoldLog once the run is over.
class DeviceCache {
public:
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

    enum class WriteOutcome {
        Written,
        // The file stayed locked for the busy timeout: nothing was written, and the same
        // operations may be applied again later.
        Busy,
        // The file cannot be written; the operations are lost (and logged as such).
        Failed,
    };

    explicit DeviceCache(std::string path = "cache.db",
                         std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);

    // Creates the table when missing and puts every row into the map (lookup-or-insert, assign),
    // then calls onLoaded once, when rows were read. The map and the callback are used on the
    // calling thread only; the caller keeps other threads away from the map meanwhile.
    // A LASTACTIVITY that is not a time from 1970 to 9999 loads as an empty lastActivity.
    void Load(DeviceMap& devices, const std::function<void()>& onLoaded = {}) const;
    // Deletes every row.
    void Clear() const;
    // Writes the record, replacing the row with the same serial number. A lastActivity that is
    // empty or not of the form "%Y-%m-%d %H:%M:%S" is stored as NULL; the other fields still are.
    void Store(DeviceInfo record) const;
    // Deletes the row of that serial number.
    void Remove(const std::u16string& sn) const;

    // The checked operations, for callers that must tell when the file fails them (the command
    // line). Each is false when the file could not be opened, read or written; a write then
    // changed nothing.
    //
    // Puts every row into the map as Load does.
    bool LoadChecked(DeviceMap& devices) const;
    // Writes every record as Store does, all in one transaction: every row or none.
    bool StoreBatch(const std::vector<DeviceInfo>& records) const;
    // Deletes the rows of the serial numbers in one transaction; `removed` receives those that had
    // a row.
    bool RemoveBatch(const std::vector<std::u16string>& sns,
                     std::vector<std::u16string>& removed) const;
    // Sets only the last activity of the row of that serial number (an 8-bit row too), leaving
    // its other columns as they are now in the file: a tag written since the record was loaded
    // stays. A lastActivity that Store would keep as NULL is stored as NULL. A serial number
    // without a row changes nothing; `updated` (if given) tells whether a row was there.
    bool StoreLastActivity(const std::u16string& sn, const std::u16string& lastActivity,
                           bool* updated = nullptr) const;
    // Folds the write-ahead log back into the file, without waiting for a reader that holds it
    // (false then, or when the file cannot be opened; the next write folds it).
    bool FoldLog() const;
    // StoreLastActivity for many rows over one connection, in one transaction, then the log
    // folded into the file. `stored[i]` (resized to the updates) is true when the row of
    // updates[i] was there and took the time. False when the transaction failed: nothing was
    // written and every `stored[i]` is false.
    bool StoreLastActivities(std::span<const ActivityUpdate> updates,
                             std::vector<bool>& stored) const;

    // The operations in order, in one transaction; then the log is folded back into the file
    // when foldLog (if given) says so at that moment. A statement that fails inside the
    // transaction loses its own operation only (logged). A Busy outcome is not logged: the
    // caller decides whether to try again. `why` receives what SQLite said when not Written.
    WriteOutcome Apply(std::span<const CacheOperation> operations,
                       const std::function<bool()>& foldLog = {}, std::string* why = nullptr) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
};

}  // namespace zelvar
