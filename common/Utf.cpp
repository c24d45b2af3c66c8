/*
 * Converts between UTF-8 and UTF-16 one code point at a time. ReadSequence does all the UTF-8
 * decoding: FromUtf8 uses its code point and length even for ill-formed input, while
 * Utf8SequenceLength turns a failure into 0, on which IsUtf8 stops.
 */
#include "common/Utf.h"

#include <cstdint>

namespace zelvar {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte carries the length and the top bits, each later byte six more: U+20AC gives E2 82
// AC. Callers pass no surrogates and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The sequence at the start of non-empty `bytes`. When it is ill-formed, `length` is how far it
// went before it failed (at least 1): a decoder skips that much and goes on.
struct Utf8Sequence {
    char32_t codePoint = 0;
    std::size_t length = 0;
    bool wellFormed = false;
};

Utf8Sequence ReadSequence(std::string_view bytes) {
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; a lower result means an overlong sequence.
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms of ASCII, so they fail below like a stray
    // continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t taken = 1; taken < length; ++taken) {
        if (taken >= bytes.size()) return {kReplacement, taken, false};
        const auto b = static_cast<uint8_t>(bytes[taken]);
        // The byte that breaks the sequence is not counted, so it is read again as a start: E2 82
        // 41 gives one U+FFFD, then "A".
        if ((b & 0xC0) != 0x80) return {kReplacement, taken, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // ED A0 80 has the right shape but decodes to the surrogate D800, so all three bytes are
    // skipped as one failure.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {kReplacement, length, false};
    }
    return {cp, length, true};
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // U+1F600 leaves F600, whose upper ten bits (3D) and lower ten (200) make the pair D83D
        // DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) {
            AppendUtf8(out, c);
        } else if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low surrogate is used up with the high one.
            ++i;
        } else {
            AppendUtf8(out, kReplacement);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view bytes) {
    std::u16string out;
    // Enough for any input, since no sequence gives more units than it has bytes.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // One replacement per bad sequence start, then on from where it failed.
        const Utf8Sequence sequence = ReadSequence(bytes);
        AppendUtf16(out, sequence.codePoint);
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view bytes) {
    // ReadSequence reads the first byte unchecked.
    if (bytes.empty()) return 0;
    const Utf8Sequence sequence = ReadSequence(bytes);
    return sequence.wellFormed ? sequence.length : 0;
}

bool IsUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

}  // namespace zelvar
