#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "devices/DeviceInfo.h"

namespace zelvar {

// Devices by serial number, in ordinal UTF-16 code-unit order (A10 < A9 < Z1 < a1): the order of
// std::u16string's own comparison. Not thread-safe; see SharedDeviceMap.
class DeviceMap {
public:
    using Container = std::map<std::u16string, DeviceInfo>;
    using const_iterator = Container::const_iterator;

    // The record under the serial number; an empty record is inserted first when there is none.
    DeviceInfo& LookupOrInsert(const std::u16string& sn);
    // The record under the serial number, or null; never inserts.
    const DeviceInfo* Find(const std::u16string& sn) const;
    DeviceInfo* Find(const std::u16string& sn);
    bool Contains(const std::u16string& sn) const { return m_entries.count(sn) != 0; }
    // Replaces all seven fields of the entry under record.sn (inserting it when missing).
    void Assign(const DeviceInfo& record);
    // True when an entry was removed.
    bool Erase(const std::u16string& sn);
    void Clear() { m_entries.clear(); }
    std::size_t Count() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }

    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    bool operator==(const DeviceMap&) const = default;

private:
    Container m_entries;
};

// The search rule: the serial number or the tags contain the text (exact, case-sensitive code
// units); an empty text matches every device.
bool MatchesSearch(std::u16string_view sn, std::u16string_view tags, std::u16string_view text);

// Copies of the records that match the search text. The source map is not changed.
DeviceMap SearchFilter(const DeviceMap& devices, const std::u16string& text);

}  // namespace zelvar
