#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar {

// The device cache: table DEVICEINFO of an SQLite file, texts in UTF-8, LASTACTIVITY as 64-bit
// seconds since 1970-01-01 00:00:00 UTC (NULL when unknown).
//
// Every operation opens its own connection and closes it again, so the operations may run on any
// thread, and in several threads or processes at the same time: a writer that finds the file busy
// waits up to the busy timeout before it gives up. No operation reports a failure: the cache is a
// convenience, the program goes on without it. A file that is not a database, or cannot be
// written, is left byte for byte as it was.
class DeviceCache {
public:
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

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

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::chrono::milliseconds m_busyTimeout;
};

}  // namespace zelvar
