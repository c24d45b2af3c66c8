#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// The form of every last-activity text: local time of this machine, "%Y-%m-%d %H:%M:%S".
inline constexpr const char* kLocalTimeFormat = "%Y-%m-%d %H:%M:%S";

// Seconds since 1970-01-01 00:00:00 UTC as local calendar time text; empty when the number does
// not convert to a calendar time.
std::u16string FormatLocalTime(int64_t secondsSinceEpoch);

// The inverse of FormatLocalTime (daylight saving decided for that date); nothing when the text
// does not have exactly the form of kLocalTimeFormat.
std::optional<int64_t> ParseLocalTime(const std::u16string& text);

// The instant as local time with its UTC offset, "%Y-%m-%d %H:%M:%S+HH:MM": unambiguous also in
// the hour that the end of daylight saving repeats. Empty when the number has no calendar time.
std::string FormatLocalTimeWithOffset(int64_t secondsSinceEpoch);

// Reads "%Y-%m-%d %H:%M:%S" followed by "+HH:MM" or "-HH:MM"; nothing for any other text or a
// date the calendar does not have.
std::optional<int64_t> ParseTimeWithOffset(std::string_view text);

// The current local time as a last-activity text.
std::u16string NowLocalTimeText();

}  // namespace zelvar
