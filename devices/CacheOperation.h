#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceHistory.h"
#include "devices/DeviceInfo.h"

namespace zelvar {

// One write of the device cache: store a record, store a scan's answer, remove the row of a
// serial number, empty the table, or set one column (tags, last activity) of the row that is
// there now; or only write history entries. An operation carries the history entries of its
// change, so that the two are written, kept and tried again together.
struct CacheOperation {
    enum class Kind { Store, StoreAnswer, Remove, Clear, StoreTags, StoreLastActivity, Record };

    static CacheOperation Store(DeviceInfo record) { return {Kind::Store, std::move(record)}; }
    // What a device's answer carries (address, manufacturer, model, agent version) into the row
    // that is there at the moment of the write, keeping its tags and last activity; only when
    // there is none, a new row with the record's tags and last activity. So a tag another
    // program stored during the scan stays.
    static CacheOperation StoreAnswer(DeviceInfo record) {
        return {Kind::StoreAnswer, std::move(record)};
    }
    static CacheOperation Remove(std::u16string sn) {
        DeviceInfo key;
        key.sn = std::move(sn);
        return {Kind::Remove, std::move(key)};
    }
    static CacheOperation Clear() { return {Kind::Clear, {}}; }
    // Only the tags of the record's row; a row deleted meanwhile stays deleted.
    static CacheOperation StoreTags(std::u16string sn, std::u16string tags) {
        DeviceInfo columns;
        columns.sn = std::move(sn);
        columns.tags = std::move(tags);
        return {Kind::StoreTags, std::move(columns)};
    }
    // Only the last activity (text and seconds) of the record's row.
    static CacheOperation StoreLastActivity(const DeviceInfo& device) {
        DeviceInfo columns;
        columns.sn = device.sn;
        CopyLastActivity(device, columns);
        return {Kind::StoreLastActivity, std::move(columns)};
    }

    // Only history entries: an action that changed no row (a failed power command, a scan's
    // figures).
    static CacheOperation Record(HistoryEntry entry) {
        CacheOperation operation{Kind::Record, {}};
        operation.history.push_back(std::move(entry));
        return operation;
    }

    Kind kind = Kind::Store;
    // The record to store; for Remove only its sn counts.
    DeviceInfo record;
    // Written in the operation's transaction; left out when the operation's row write did not
    // happen (a column write that found no row).
    std::vector<HistoryEntry> history{};
};

// The operation in words for people: "store of SN", "clearing", ...
std::string DescribeOperation(const CacheOperation& operation);

// Logs, under LogCategory::Cache, one line per operation that was given up: which file, what the
// operation was, and why (what SQLite said).
void LogNotWritten(const std::string& path, std::span<const CacheOperation> operations,
                   std::string_view why);

}  // namespace zelvar
