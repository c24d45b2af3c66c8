#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvar {

// Texts live in memory as UTF-16; the database, the wire and the power library speak UTF-8.
// Ill-formed input (bad UTF-8 bytes, lone surrogates) becomes U+FFFD; ASCII passes unchanged.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence `bytes` starts with (1 for ASCII), or 0 when it is
// empty or starts ill-formed: a stray or invalid byte, a cut-off, overlong or surrogate sequence,
// or a code point above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view bytes);
// Whether all of `bytes` is well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

}  // namespace zelvar
