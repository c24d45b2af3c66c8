#pragma once

#include <span>
#include <string>
#include <string_view>

#include "devices/DeviceInfo.h"

namespace zelvar {

// One write of the device cache: store a record, remove the row of a serial number, or empty the
// table.
struct CacheOperation {
    enum class Kind { Store, Remove, Clear };

    static CacheOperation Store(DeviceInfo record) { return {Kind::Store, std::move(record)}; }
    static CacheOperation Remove(std::u16string sn) {
        DeviceInfo key;
        key.sn = std::move(sn);
        return {Kind::Remove, std::move(key)};
    }
    static CacheOperation Clear() { return {Kind::Clear, {}}; }

    Kind kind = Kind::Store;
    // The record to store; for Remove only its sn counts.
    DeviceInfo record;
};

// Logs, under LogCategory::Cache, one line per operation that was given up: which file, what the
// operation was, and why (what SQLite said).
void LogNotWritten(const std::string& path, std::span<const CacheOperation> operations,
                   std::string_view why);

}  // namespace zelvar
