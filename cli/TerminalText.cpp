/*
 * Rewrites text so that control characters, bidi marks and broken UTF-8 show up as visible escapes
 * instead of acting on the terminal, and measures or cuts text by character count. InertText walks
 * the input one decoded sequence at a time and copies the rest unchanged; the UTF-16 overload
 * converts first and takes the same path.
 */
#include "cli/TerminalText.h"

#include <cstdint>

#include "common/Utf.h"

namespace zelvar::cli {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when the
// first byte starts none.
std::size_t Decode(std::string_view s, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) {
        return 0;
    }
    // The mask keeps the payload bits of the first byte, and each further byte adds six. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    cp = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 AF decodes to
    // 0x2F, below the minimum of 0x800 for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Marks that reorder the text around them: a serial could otherwise show another one's digits.
bool IsBidiControl(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void AppendHex(std::string& out, uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHex[(value >> shift) & 0xF]);
    }
}

}  // namespace

std::string InertText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        uint32_t cp = 0;
        const std::size_t n = Decode(utf8, cp);
        // Only one byte is dropped, so decoding picks up again at the next: FF 41 becomes "\xFF"
        // followed by "A".
        if (n == 0) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(utf8[0]), 2);
            utf8.remove_prefix(1);
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out += "\\x";
            AppendHex(out, cp, 2);
        } else if (IsBidiControl(cp)) {
            out += "\\u";
            AppendHex(out, cp, 4);
        } else {
            out.append(utf8.substr(0, n));
        }
        utf8.remove_prefix(n);
    }
    return out;
}

std::string InertText(std::u16string_view text) { return InertText(ToUtf8(text)); }

// Counts the bytes that are not UTF-8 continuation bytes, so C3 A9 adds one.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (const char c : utf8) {
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

// A limit of 0 means no cut. "abcdef" with limit 4 keeps "abc" and adds the ellipsis, four
// characters in all.
std::string CutToWidth(std::string_view utf8, std::size_t limit) {
    if (limit == 0 || DisplayWidth(utf8) <= limit) {
        return std::string(utf8);
    }
    // limit - 1 characters and the ellipsis.
    std::size_t kept = 0;
    std::size_t end = 0;
    while (end < utf8.size()) {
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80) {
            // The stop comes at the first byte of the next character, so the last one kept has all
            // its bytes.
            if (kept == limit - 1) {
                break;
            }
            ++kept;
        }
        ++end;
    }
    return std::string(utf8.substr(0, end)) + "\u2026";
}

}  // namespace zelvar::cli
