/*
 * Keeps each row as offsets and lengths into one shared character buffer, so the buffer can move
 * as it grows without breaking a row, and builds views into it only while matching.
 */
#include "app/DeviceSearchText.h"

#include "devices/DeviceMap.h"

namespace zelvar {

void DeviceSearchText::Clear() {
    m_text.clear();
    m_rows.clear();
}

void DeviceSearchText::Reserve(std::size_t rows, std::size_t characters) {
    m_rows.reserve(rows);
    m_text.reserve(characters);
}

std::size_t DeviceSearchText::Append(std::u16string_view text) {
    const std::size_t at = m_text.size();
    m_text.append(text);
    return at;
}

void DeviceSearchText::Add(std::u16string_view sn, std::u16string_view tags) {
    Row row;
    row.snLength = sn.size();
    row.sn = Append(sn);
    row.tagsLength = tags.size();
    row.tags = Append(tags);
    m_rows.push_back(row);
}

void DeviceSearchText::SetTags(int row, std::u16string_view tags) {
    if (row < 0 || row >= Rows()) return;
    // For a lone row "AB12" with tags "lab", new tags go in at offset 7 and the serial number
    // keeps offset 0.
    const std::size_t at = Append(tags);
    Row& changed = m_rows[static_cast<std::size_t>(row)];
    changed.tags = at;
    changed.tagsLength = tags.size();
}

// The row is not checked here: it must be from 0 to Rows() - 1.
bool DeviceSearchText::Matches(int row, std::u16string_view text) const {
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    return MatchesSearch(std::u16string_view(m_text.data() + r.sn, r.snLength),
                         std::u16string_view(m_text.data() + r.tags, r.tagsLength), text);
}

}  // namespace zelvar
