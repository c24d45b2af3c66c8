/*
 * Turns seconds since the epoch into date texts and back. One pair goes through the machine's time
 * zone both ways, by localtime_r and mktime. The other writes the UTC offset into the text, so its
 * parser finds the instant with timegm and needs no local zone. A number that cannot be formatted
 * gives an empty text, and a text that cannot be parsed gives nullopt.
 */
#include "common/LocalTime.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/Utf.h"

namespace zelvar {

std::u16string FormatLocalTime(int64_t secondsSinceEpoch) {
    const auto seconds = static_cast<time_t>(secondsSinceEpoch);
    // Where time_t has 32 bits a larger number would turn into another date; casting back shows
    // the loss.
    if (static_cast<int64_t>(seconds) != secondsSinceEpoch) {
        return {};
    }
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char buffer[80];
    const size_t length = strftime(buffer, sizeof buffer, kLocalTimeFormat, &local);
    if (length == 0) {
        return {};
    }
    return FromUtf8(std::string_view(buffer, length));
}

std::optional<int64_t> ParseLocalTime(const std::u16string& text) {
    const std::string bytes = ToUtf8(text);
    tm local{};
    const char* end = strptime(bytes.c_str(), kLocalTimeFormat, &local);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    // -1 lets mktime decide whether daylight saving holds on that date; the 0 from the initialiser
    // would claim standard time.
    local.tm_isdst = -1;
    // -1 is also a real result, the second before the epoch, so errno has to be cleared first to
    // tell it from a failure.
    errno = 0;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

std::string FormatLocalTimeWithOffset(int64_t secondsSinceEpoch) {
    const auto seconds = static_cast<time_t>(secondsSinceEpoch);
    tm local{};
    if (static_cast<int64_t>(seconds) != secondsSinceEpoch ||
        localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char buffer[80];
    const size_t length = strftime(buffer, sizeof buffer, kLocalTimeFormat, &local);
    if (length == 0) return {};
    const long offset = local.tm_gmtoff;
    // The magnitude is split apart from the sign: -12600 seconds gives 210 minutes, written as
    // "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(buffer, length) + zone;
}

std::optional<int64_t> ParseTimeWithOffset(std::string_view text) {
    // "YYYY-MM-DD HH:MM:SS" and "+HH:MM", digits where the form has them.
    constexpr std::string_view kForm = "0000-00-00 00:00:00+00:00";
    if (text.size() != kForm.size()) return std::nullopt;
    for (size_t i = 0; i < kForm.size(); ++i) {
        const char c = text[i];
        const bool ok = kForm[i] == '0'   ? (c >= '0' && c <= '9')
                        : kForm[i] == '+' ? (c == '+' || c == '-')
                                          : c == kForm[i];
        if (!ok) return std::nullopt;
    }
    // Does no checks of its own: the loop above has made sure of digits at the places read below.
    const auto number = [&](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
        return value;
    };
    tm fields{};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(14, 2);
    fields.tm_sec = number(17, 2);
    const int offsetHours = number(20, 2);
    const int offsetMinutes = number(23, 2);
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    // timegm rewrites its argument, so it gets a copy and `fields` stays as read for the
    // comparison.
    tm normalised = fields;
    const time_t utc = timegm(&normalised);
    // timegm moves a 30 February or a 25th hour to another date: such a text names no time.
    if (normalised.tm_year != fields.tm_year || normalised.tm_mon != fields.tm_mon ||
        normalised.tm_mday != fields.tm_mday || normalised.tm_hour != fields.tm_hour ||
        normalised.tm_min != fields.tm_min || normalised.tm_sec != fields.tm_sec) {
        return std::nullopt;
    }
    // A zone ahead of UTC has its offset taken away: "1970-01-01 01:00:00+01:00" gives 3600 - 3600
    // = 0.
    const int64_t offset = (offsetHours * 60 + offsetMinutes) * 60;
    return static_cast<int64_t>(utc) - (text[19] == '-' ? -offset : offset);
}

std::u16string NowLocalTimeText() { return FormatLocalTime(static_cast<int64_t>(time(nullptr))); }

}  // namespace zelvar
