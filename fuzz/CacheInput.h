#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::fuzz {

// How the cache target reads its input, shared with the seed writer.
//
// An input that starts with the SQLite file header is the file itself. Any other input builds a
// file: byte 0 picks the table's shape, byte 1 bit 0 a UTF-16 file, and the bytes after them are
// values, seven to a row, at most kMaxRows rows. A value is a type byte followed by its data: an
// integer or a real takes 8 bytes (any bit pattern), a text or a blob a length byte and that many
// bytes. A row cut short by the end of the input gets NULL for the rest.

enum class TableShape : uint8_t {
    Program,    // the program's own CREATE TABLE statement
    Untyped,    // no types, no constraints: NULL and repeated serial numbers, blobs kept
    Reordered,  // the columns in another order with typed affinities and an extra column
    View,       // a view over another table, with a name given twice
    Missing,    // no table: the load creates it
};
inline constexpr int kShapes = 5;

enum class ValueType : uint8_t { Null, Integer, Real, Utf8Text, Utf16Text, Blob };
inline constexpr int kValueTypes = 6;

inline constexpr int kColumns = 7;
inline constexpr int kMaxRows = 8;
inline constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

struct CacheValue {
    ValueType type = ValueType::Null;
    uint64_t number = 0;  // Integer and Real
    std::string bytes;    // the texts and Blob
};

// Appends one value in the input form.
inline void AppendValue(std::string& input, const CacheValue& value) {
    input.push_back(static_cast<char>(value.type));
    switch (value.type) {
        case ValueType::Null:
            break;
        case ValueType::Integer:
        case ValueType::Real:
            for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>(value.number >> (8 * i)));
            break;
        default:
            input.push_back(static_cast<char>(value.bytes.size()));
            input.append(value.bytes.substr(0, 255));
            break;
    }
}

}  // namespace zelvar::fuzz
