#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// The serial number and the tags of every row of the device list, one after the other in one
// buffer, for the search box: a keystroke at 100,000 devices then reads one block of memory in
// order instead of 200,000 strings scattered over the heap. Row numbers are the list's stored
// row numbers. UI thread only.
class DeviceSearchText {
public:
    void Clear();
    void Reserve(std::size_t rows, std::size_t characters);
    // Appends the next row.
    void Add(std::u16string_view sn, std::u16string_view tags);
    // New tags for a row; its old ones stay unused in the buffer until the next Clear.
    void SetTags(int row, std::u16string_view tags);
    int Rows() const { return static_cast<int>(m_rows.size()); }
    // MatchesSearch for the row's serial number and tags.
    bool Matches(int row, std::u16string_view text) const;

private:
    struct Row {
        std::size_t sn = 0, snLength = 0;  // where they are in m_text
        std::size_t tags = 0, tagsLength = 0;
    };
    std::size_t Append(std::u16string_view text);

    std::u16string m_text;
    std::vector<Row> m_rows;
};

}  // namespace zelvar
