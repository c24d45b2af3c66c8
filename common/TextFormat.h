#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace zelvar {

using FormatArg = std::variant<int64_t, std::u16string>;

// printf-style formatting of the string table's texts: "%s" takes a text, "%d" a number and
// "%%" gives "%". Arguments are taken in order; a missing argument gives an empty text, a number
// given to "%s" is written in decimal, a text given to "%d" is written as it is. Any other "%"
// sequence is copied unchanged.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

// Convenience for the common "%d" arguments of other integer types.
inline FormatArg Arg(int64_t value) { return FormatArg{value}; }
inline FormatArg Arg(std::u16string value) { return FormatArg{std::move(value)}; }

}  // namespace zelvar
