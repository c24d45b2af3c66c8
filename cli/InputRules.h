#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the command line accepts from its user as device fields (add, tag, import), beyond what
// the window's dialogs check: each function gives the reason a value is refused, or "" when it
// is fine. The reasons name the field.
namespace zelvar::cli {

// The longest serial number accepted, in characters: far above any real one, low enough that a
// stray file cannot blow up a table or the cache.
inline constexpr std::size_t kSerialLengthLimit = 128;

// Refused: empty, a NUL, blanks at either end, more than kSerialLengthLimit characters.
std::string SerialProblem(std::u16string_view sn);
// Refused: no dotted-decimal IPv4 address, 0.0.0.0, 255.255.255.255 or a multicast address
// (224.0.0.0 to 239.255.255.255), none of which a power command can reach.
std::string DeviceAddressProblem(std::u16string_view ip);
// Refused: a NUL, or a text longer than the Add Tags field takes (a closing ";" beyond it is
// allowed, as the field adds one).
std::string TagTextProblem(std::u16string_view tags);
// Refused: a NUL in a field a device's agent fills (manufacturer, model, agent version).
std::string TextFieldProblem(std::string_view field, std::u16string_view text);

}  // namespace zelvar::cli
