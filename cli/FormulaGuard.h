#pragma once

#include <string>
#include <string_view>

namespace zelvar::cli {

// Spreadsheet programs run a cell that starts with =, +, -, @, a tab or a carriage return as a
// formula. Export guards such a cell with one more leading "'", and a run of "'" before one of
// those characters gets one more too, so that import can take exactly one "'" away again:
// export followed by import gives every value back byte for byte.
std::u16string GuardFormula(std::u16string_view value);
// The reverse: one "'" less on a value that is one or more "'" followed by one of those
// characters; any other value stays as it is.
std::u16string UnguardFormula(std::u16string_view value);

}  // namespace zelvar::cli
