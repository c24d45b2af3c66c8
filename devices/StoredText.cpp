/*
 * Converts stored device text between bytes and UTF-16. Reading takes the bytes as UTF-8 when they
 * are valid and as Windows-1252 otherwise; LegacyStoredBytes goes back, yielding only bytes that
 * this reading would take as Windows-1252.
 */
#include "devices/StoredText.h"

#include <algorithm>
#include <array>

#include "common/Utf.h"

namespace zelvar {

namespace {

// Bytes 0x80 to 0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t FromWindows1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

// The range 0x80 to 0x9F needs the table: U+20AC is found at index 0 and gives byte 0x80, while
// U+0080 is not in it and has no byte.
std::optional<unsigned char> ToWindows1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

}  // namespace

std::u16string DecodeStoredText(std::string_view bytes) {
    if (IsUtf8(bytes)) return FromUtf8(bytes);
    std::u16string text;
    text.reserve(bytes.size());
    // The cast matters where char is signed: byte 0xE9 would otherwise be negative.
    for (const char byte : bytes) text.push_back(FromWindows1252(static_cast<unsigned char>(byte)));
    return text;
}

std::optional<std::string> Windows1252Bytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t c : text) {
        const std::optional<unsigned char> byte = ToWindows1252(c);
        // One character without a byte rejects the whole text; nothing is replaced or dropped.
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

std::optional<std::string> LegacyStoredBytes(std::u16string_view text) {
    std::optional<std::string> bytes = Windows1252Bytes(text);
    if (!bytes) return std::nullopt;
    const bool any8Bit =
        std::any_of(bytes->begin(), bytes->end(), [](char b) { return (b & 0x80) != 0; });
    // Pure ASCII is the same in both encodings. Bytes that happen to be UTF-8 would be read back
    // differently: U+00C3 U+00A9 gives C3 A9, which decodes as U+00E9.
    if (!any8Bit || IsUtf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace zelvar
