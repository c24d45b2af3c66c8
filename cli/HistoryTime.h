#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvar::cli {

// A time given to zelvar history, in milliseconds since 1970-01-01 00:00:00 UTC: the form the
// history shows ("YYYY-MM-DD HH:MM:SS+HH:MM"), or local time as "YYYY-MM-DD HH:MM:SS" or
// "YYYY-MM-DD" (its midnight). Nothing for any other text or a date the calendar does not have.
std::optional<int64_t> ParseHistoryTime(std::string_view text);

}  // namespace zelvar::cli
