#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// Texts live in memory as UTF-16; the database, the wire and the power library speak UTF-8.
// Ill-formed input (bad UTF-8 bytes, lone surrogates) becomes U+FFFD; ASCII passes unchanged.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

}  // namespace zelvar
