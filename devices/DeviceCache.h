#pragma once

#include <functional>
#include <string>

#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar {

// The device cache: table DEVICEINFO of an SQLite file. Every operation opens its own
// connection and closes it again, so the operations may run on any thread at the same time.
// No operation reports a failure: the cache is a convenience, the program goes on without it.
class DeviceCache {
public:
    explicit DeviceCache(std::string path = "cache.db");

    // Creates the table when missing and puts every row into the map (lookup-or-insert, assign),
    // then calls onLoaded once, when rows were read.
    void Load(DeviceMap& devices, const std::function<void()>& onLoaded = {}) const;
    // Deletes every row.
    void Clear() const;
    // Writes the record, replacing the row with the same serial number.
    void Store(DeviceInfo record) const;
    // Deletes the row of that serial number.
    void Remove(const std::u16string& sn) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace zelvar
