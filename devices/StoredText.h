#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// Texts of cache.db. This program writes UTF-8, but rows written by other tools may hold 8-bit
// Windows-1252 texts (CAF\xC9, B\xFCro); such a text, which is never valid UTF-8 in practice, is
// read as Windows-1252. The five bytes that code page leaves undefined read as the C1 control
// characters of the same value, so every byte string reads as exactly one text and back.
std::u16string DecodeStoredText(std::string_view bytes);

// The bytes that an 8-bit row holding this text has in its place: its Windows-1252 form, when
// the text has one and those bytes are not valid UTF-8 (so that they read back as this text).
// Otherwise nullopt: the only stored form of the text is its UTF-8.
std::optional<std::string> LegacyStoredBytes(std::u16string_view text);

// The text's Windows-1252 bytes, whatever they look like; nothing when a character has none.
std::optional<std::string> Windows1252Bytes(std::u16string_view text);

}  // namespace zelvar
