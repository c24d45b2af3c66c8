#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvar::cli {

// Device text made inert for a terminal line: C0 controls (newline included), DEL and C1
// controls become \xNN, the bidirectional controls that reorder a line become \uNNNN, and bytes
// that are not UTF-8 become \xNN. Everything else, backslashes included, stays as it is, so that
// an ordinary serial number can be copied from a table.
std::string InertText(std::string_view utf8);
std::string InertText(std::u16string_view text);

// The characters a terminal shows for the text (UTF-8 continuation bytes do not count).
std::size_t DisplayWidth(std::string_view utf8);

// The text cut to at most `limit` characters, ending in "…" when it was cut.
std::string CutToWidth(std::string_view utf8, std::size_t limit);

}  // namespace zelvar::cli
