/*
 * Implements a std::map of device records by serial number and a search that copies matches into a
 * new map. Pointers and references to a record survive changes to other entries.
 */
#include "devices/DeviceMap.h"

namespace zelvar {

// A newly inserted record has an empty sn too; the caller must set it to match the key.
DeviceInfo& DeviceMap::LookupOrInsert(const std::u16string& sn) { return m_entries[sn]; }

const DeviceInfo* DeviceMap::Find(const std::u16string& sn) const {
    const auto it = m_entries.find(sn);
    return it == m_entries.end() ? nullptr : &it->second;
}

DeviceInfo* DeviceMap::Find(const std::u16string& sn) {
    const auto it = m_entries.find(sn);
    return it == m_entries.end() ? nullptr : &it->second;
}

void DeviceMap::Assign(const DeviceInfo& record) { m_entries[record.sn] = record; }

bool DeviceMap::Erase(const std::u16string& sn) { return m_entries.erase(sn) != 0; }

bool MatchesSearch(std::u16string_view sn, std::u16string_view tags, std::u16string_view text) {
    return sn.find(text) != std::u16string_view::npos ||
           tags.find(text) != std::u16string_view::npos;
}

DeviceMap SearchFilter(const DeviceMap& devices, const std::u16string& text) {
    DeviceMap result;
    for (const auto& [sn, record] : devices) {
        // The match reads the record's own sn, while the copy is filed under the map's key.
        if (MatchesSearch(record.sn, record.tags, text)) result.LookupOrInsert(sn) = record;
    }
    return result;
}

}  // namespace zelvar
