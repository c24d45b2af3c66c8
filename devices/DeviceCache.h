#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/CacheOperation.h"
#include "devices/CacheResult.h"
#include "devices/DeviceHistory.h"
#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar {

// A new last activity for the row of one serial number (see DeviceCache::StoreLastActivities).
struct ActivityUpdate {
    std::u16string sn;
    std::u16string lastActivity;
    // The instant behind the text, when known (as in DeviceInfo).
    std::optional<int64_t> lastActivitySeconds{};
};

// The device cache: table DEVICEINFO of an SQLite file, texts in UTF-8, LASTACTIVITY as 64-bit
// seconds since 1970-01-01 00:00:00 UTC (NULL when unknown). Texts that are not UTF-8 (rows of
// other tools) read as Windows-1252; every operation addresses a row by the bytes it is stored
// under, so such a row is found, updated and removed like any other.
//
// Every operation opens its own connection and closes it again, so the operations may run on any
// thread, and in several threads or processes at the same time; a wait for a busy file ends after
// the busy timeout. Every operation says whether it did its work (CacheResult); the window's
// operations also log a failure (LogCategory::Cache), since the window goes on without its cache.
// Reading operations open the file read-only and never create it; writing operations create the
// file and its table when missing. A file that is not a database, or cannot be written, is left
// byte for byte as it was. The file is opened defensively: a view or a trigger in it is never run.
//
// Writes leave the write-ahead log to FoldLog: the front end calls it when it is idle or done, so
// that a copy of the file alone then holds every row.
class DeviceCache {
public:
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
    // The schema version this release writes (PRAGMA user_version); a file with a higher one is
    // refused, a file without one (older releases) is used as it is.
    static constexpr int kSchemaVersion = 1;

    enum class WriteOutcome {
        Written,
        // The file stayed locked for the busy timeout: nothing was written, and the same
        // operations may be applied again later.
        Busy,
        // The file cannot be written; nothing was written.
        Failed,
    };

    explicit DeviceCache(std::string path = "cache.db",
                         std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);

    // Creates the file and table when missing and puts every row into the map (lookup-or-insert,
    // assign), then calls onLoaded once, when rows were read. A load that fails part way leaves
    // the rows read so far. The map and the callback are used on the calling thread only.
    // A LASTACTIVITY that is not a time from 1970 to 9999 loads as an empty lastActivity.
    CacheResult Load(DeviceMap& devices, const std::function<void()>& onLoaded = {}) const;
    // Deletes every row.
    CacheResult Clear() const;
    // Writes the record under its serial number in UTF-8, replacing its row (an 8-bit one too).
    // LASTACTIVITY gets StoredLastActivity(record), NULL when that has none.
    CacheResult Store(const DeviceInfo& record) const;
    // Deletes the row of that serial number.
    CacheResult Remove(const std::u16string& sn) const;

    // Look-ups by key, for callers that must not read the whole table.
    //
    // The record of that serial number, or nothing (found stays empty) when it has no row.
    CacheResult Find(const std::u16string& sn, std::optional<DeviceInfo>& found) const;
    // Find for many serial numbers on one connection, in one read transaction; found[i] belongs
    // to sns[i].
    CacheResult FindMany(const std::vector<std::u16string>& sns,
                         std::vector<std::optional<DeviceInfo>>& found) const;
    // Visits the records whose sn or tags contain the text (exact code units, as the search box
    // does; every record for an empty text) in the map's order, one at a time, so that memory
    // does not grow with the table. The visitor returns false to stop.
    CacheResult ForEach(std::u16string_view search,
                        const std::function<bool(const DeviceInfo&)>& visit) const;

    // Look-ups of the stored serial numbers (their bytes as stored) in [low, high), with no end
    // when `high` is none, in key order or its reverse, at most `count`: each is a seek on the
    // key and a few steps.
    using SerialRange = std::function<std::vector<std::string>(
        const std::string& low, const std::optional<std::string>& high, std::size_t count,
        bool descending)>;
    // Runs `work` with such look-ups, all within one read-only session of the file (a file
    // without the table has no serial numbers); for the shell's completion.
    CacheResult ReadSerialRanges(const std::function<void(const SerialRange&)>& work) const;

    // For each serial number, whether it has a row (read in one transaction).
    CacheResult Present(const std::vector<std::u16string>& sns, std::vector<bool>& present) const;

    // Writes every record as Store does, all in one transaction: every row or none. `existed`
    // (if given) tells for each record whether its serial number had a row before.
    CacheResult StoreBatch(const std::vector<DeviceInfo>& records,
                           std::vector<bool>* existed = nullptr) const;
    // Deletes the rows of the serial numbers in one transaction; `removed` receives those that had
    // a row.
    CacheResult RemoveBatch(const std::vector<std::u16string>& sns,
                            std::vector<std::u16string>& removed) const;
    // Sets only the tags of the row of that serial number, leaving its other columns as they are
    // in the file now. `updated` (if given) tells whether the row was there.
    CacheResult StoreTags(const std::u16string& sn, const std::u16string& tags,
                          bool* updated = nullptr) const;
    // Sets what a device's answer carries (address, manufacturer, model, agent version) in the
    // row of each record's serial number that is there now, leaving its tags and last activity
    // as they are in the file: a row deleted meanwhile stays deleted. One transaction;
    // `updated[i]` tells whether the row of answers[i] was there.
    CacheResult StoreAnswers(const std::vector<DeviceInfo>& answers,
                             std::vector<bool>& updated) const;
    // Sets only the last activity of the row of that serial number (StoredLastActivity of the
    // record; NULL when it has none), leaving its other columns as they are now in the file: a
    // tag written since the record was loaded stays. `updated` (if given) tells whether the row
    // was there.
    CacheResult StoreLastActivity(const DeviceInfo& device, bool* updated = nullptr) const;
    // StoreLastActivity for many rows in one transaction; `stored[i]` tells whether the row of
    // updates[i] was there.
    CacheResult StoreLastActivities(std::span<const ActivityUpdate> updates,
                                    std::vector<bool>& stored) const;
    // Folds the write-ahead log back into the file, without waiting for a reader that holds it.
    // A missing file has nothing to fold.
    CacheResult FoldLog() const;

    // Reads the row of that serial number and writes its new tags in one write transaction, so
    // that no other writer comes between the two: `edit` gets the record as it is in the file
    // and returns the tags to write, or nothing to write nothing. `found` receives the record as
    // it is afterwards, or nothing when there is no row (edit is then not called). A missing
    // file is CacheProblem::Missing and is not made.
    CacheResult EditTags(
        const std::u16string& sn,
        const std::function<std::optional<std::u16string>(const DeviceInfo&)>& edit,
        std::optional<DeviceInfo>& found) const;

    // What StoreDevice does when the serial number has a row.
    enum class KnownSerial {
        Refuse,              // writes nothing
        Replace,             // stores the record
        ReplaceKeepingTags,  // stores the record with the row's tags
    };
    // Stores the record as Store does when its serial number has no row; a row that is there is
    // handled as `known` says, decided inside the same write transaction. `existed` tells
    // whether there was a row, `stored` receives the record as the file holds it afterwards.
    CacheResult StoreDevice(const DeviceInfo& record, KnownSerial known, bool& existed,
                            DeviceInfo& stored) const;

    // Takes one record inside StoreEach's transaction and stores it as Store does; false when it
    // could not be written. `existed` tells whether its serial number had a row before.
    using StoreSink = std::function<bool(const DeviceInfo& record, bool& existed)>;
    // Stores the records that `produce` hands to the sink, all in one write transaction but one
    // at a time, so that memory does not grow with their number: every row or none. It commits
    // when produce returns true and every record was stored; when produce returns false nothing
    // is written, the result is Ok and `committed` false. Readers see the rows of before until
    // the commit; other writers wait for it (up to their busy timeout). No time limit: the
    // caller's records take the time they take.
    CacheResult StoreEach(const std::function<bool(const StoreSink&)>& produce,
                          bool& committed) const;

    // Tells inside PresentEach's transaction whether a serial number has a row; false when it
    // could not be read.
    using PresenceSink = std::function<bool(const std::u16string& sn, bool& present)>;
    // Present for serial numbers handed to the sink one at a time, all read in one transaction
    // (one state of the file); the result of produce is not looked at. Read-only: a missing file
    // is CacheProblem::Missing (produce is then not called), a file without the table has no
    // rows.
    CacheResult PresentEach(const std::function<bool(const PresenceSink&)>& produce) const;

    // The operations in order, in one transaction; then the log is folded back into the file
    // when foldLog (if given) says so at that moment. A statement that fails inside the
    // transaction loses its own operation only (logged). A failed transaction is not logged:
    // the caller decides whether to try again. `why` receives the reason when not Written.
    // `gone` (if given) receives the serial numbers whose column write found no row.
    WriteOutcome Apply(std::span<const CacheOperation> operations,
                       const std::function<bool()>& foldLog = {}, std::string* why = nullptr,
                       std::vector<std::u16string>* gone = nullptr) const;

    const std::string& Path() const { return m_path; }
    std::chrono::milliseconds BusyTimeout() const { return m_busyTimeout; }

    // How much history the writes keep; each write that adds entries prunes a step.
    void SetHistoryRetention(HistoryRetention retention) { m_retention = retention; }
    const HistoryRetention& Retention() const { return m_retention; }
    // The history entries of a command's writes: called inside each write transaction once the
    // operation's work is done (so the entries can tell what it did), and written with it, so
    // that the change and its entries commit or fail together. Entries of the window's writer
    // travel in its operations instead (CacheOperation::history).
    using HistoryMaker = std::function<std::vector<HistoryEntry>()>;
    void SetHistoryMaker(HistoryMaker make) { m_makeHistory = std::move(make); }
    const HistoryMaker& MakeHistory() const { return m_makeHistory; }
    // Writes only history entries, in one transaction: for an action that changed no row.
    CacheResult Record(std::span<const HistoryEntry> entries) const;

private:
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
    HistoryRetention m_retention;
    HistoryMaker m_makeHistory;
};

// One connection to the cache kept open across operations, for the window's writer: writes
// without opening the file each time, and tells another program's commits (PRAGMA data_version,
// which its own commits leave alone) and a file deleted or replaced (device and inode) from its
// own writes. Opened at first use (and at each use after an open that failed), and kept open
// through failed writes; a file deleted or replaced is let go of and the one now at the path
// opened. One thread at a time.
class KeptCacheConnection {
public:
    using Clock = std::chrono::steady_clock;

    explicit KeptCacheConnection(DeviceCache cache);
    ~KeptCacheConnection();
    KeptCacheConnection(const KeptCacheConnection&) = delete;
    KeptCacheConnection& operator=(const KeptCacheConnection&) = delete;

    // DeviceCache::Load on this connection (falling back to a read-only one for a file this
    // user may only read), remembering the state read: changes from then on are the ones
    // ChangedElsewhere tells.
    CacheResult Load(DeviceMap& devices);
    // DeviceCache::Apply on this connection; a wait for the lock ends at `deadline` when given,
    // else after the busy timeout.
    DeviceCache::WriteOutcome Apply(std::span<const CacheOperation> operations,
                                    const std::function<bool()>& foldLog, std::string* why,
                                    std::vector<std::u16string>* gone,
                                    std::optional<Clock::time_point> deadline = {});
    // True when another connection committed to the file, or the file at the path was deleted,
    // replaced or made, since the last Load or call. Never creates the file; never waits for a
    // lock (a busy file tells nothing until the next call).
    bool ChangedElsewhere();

    const DeviceCache& Cache() const { return m_cache; }

private:
    struct State;
    // Lets go of the connection when the file at the path is not the one it has open.
    void FollowPath();
    CacheResult EnsureOpen(Clock::time_point deadline);

    const DeviceCache m_cache;
    std::unique_ptr<State> m_state;
};

}  // namespace zelvar
