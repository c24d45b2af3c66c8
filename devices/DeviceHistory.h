#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/CacheResult.h"
#include "devices/DeviceInfo.h"

struct sqlite3;

namespace zelvar {

// The history of the device cache: table HISTORY in cache.db beside DEVICEINFO, one row per
// action on a device (or per scan, import, ...), written in the transaction of the change it
// tells of, so that the two cannot disagree. DEVICEINFO and the schema version stay as they
// are: a release that does not know HISTORY opens the file, uses it and writes DEVICEINFO
// without adding entries. It is a history, not an audit: anyone who can write the file can
// write, change or delete entries.
//
// Entry texts are UTF-8; serial numbers, addresses and details are stored as the device or the
// user gave them and must be made safe by whoever shows them.
struct HistoryEntry {
    // Set by the file: ascending in the order of writing.
    int64_t id = 0;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    int64_t timeMs = 0;
    std::string user;
    std::string host;
    std::string program;
    std::string version;
    // What was done: see HistoryAction.
    std::string action;
    std::string sn;
    std::string ip;
    // "ok", "failed", ... ; empty when the action has no outcome of its own.
    std::string outcome;
    std::string reason;
    // What else the action tells: old and new tags, a scan's figures, an import's counts.
    std::string detail;
    // How long the action took, when it was timed.
    std::optional<int64_t> durationMs;
};

// The action names in HISTORY.ACTION.
namespace HistoryAction {
inline constexpr const char* kScan = "scan";
inline constexpr const char* kScanAdded = "scan-added";
inline constexpr const char* kScanChanged = "scan-changed";
inline constexpr const char* kScanRemoved = "scan-removed";
inline constexpr const char* kPowerOff = "power-off";
inline constexpr const char* kPowerReset = "power-reset";
inline constexpr const char* kPowerSwitch = "power-switch";
inline constexpr const char* kAdd = "add";
inline constexpr const char* kTag = "tag";
inline constexpr const char* kDelete = "delete";
inline constexpr const char* kImport = "import";
inline constexpr const char* kRefresh = "refresh";
}  // namespace HistoryAction

// How much history the writer keeps (settings history.days and history.max).
struct HistoryRetention {
    static constexpr int kDefaultDays = 365;
    static constexpr int64_t kDefaultMax = 1000000;
    int days = kDefaultDays;
    int64_t max = kDefaultMax;
};

// Who writes: filled once per process.
struct HistoryAuthor {
    std::string user;
    std::string host;
    std::string program;
    std::string version;

    // This process's user (from the user database, not the environment) and host name.
    static HistoryAuthor ThisProcess(std::string program, std::string version);
    // An entry of this author at the current time.
    HistoryEntry Entry(std::string action) const;
};

// What a scan's answer did to a device's row, against the row before the scan (null: none):
// HistoryAction::kScanAdded, kScanChanged when it changed the address, model, manufacturer or
// agent version, or null when it changed none of these.
const char* ScanStoreAction(const DeviceInfo* before, const DeviceInfo& after);
// Fills the entry of a device a scan added or changed; a change says what the row was.
void DescribeScanStore(HistoryEntry& entry, const DeviceInfo* before, const DeviceInfo& after);
// Fills the entry of a device a scan removed because it was not heard.
void DescribeScanRemoval(HistoryEntry& entry, const DeviceInfo& removed);

// The detail of a tag entry: old "TAGS" new "TAGS", a quote or backslash in them after a
// backslash.
std::string TagChangeDetail(std::u16string_view before, std::u16string_view after);

// Adds the entries inside the caller's open write transaction on `db`, creating the table and its
// indexes when missing, then deletes a few of the entries that retention no longer keeps (at
// most a small step per call, so that no write pauses; the steps outrun the entries written).
// On failure the caller rolls back the transaction: the change and its entries go together.
CacheResult WriteHistory(sqlite3* db, std::span<const HistoryEntry> entries,
                         const HistoryRetention& retention);

// Which entries to read; every given condition must hold.
struct HistoryFilter {
    std::optional<int64_t> sinceMs{};  // at or after
    std::optional<int64_t> untilMs{};  // before
    std::optional<std::string> sn{};
    std::optional<std::string> action{};
    std::optional<std::string> user{};
    // 0 reads every matching entry.
    int64_t limit = 0;
};

// Visits the matching entries of the file at `path`, newest first (by time, then by order of
// writing); the visitor returns false to stop. Read-only: a missing file is
// CacheProblem::Missing, a file without HISTORY (an older release's) has no entries.
CacheResult ReadHistory(const std::string& path, const HistoryFilter& filter,
                        const std::function<bool(const HistoryEntry&)>& visit);

}  // namespace zelvar
