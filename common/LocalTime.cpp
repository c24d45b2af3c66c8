#include "common/LocalTime.h"

#include <cerrno>
#include <ctime>

#include "common/Utf.h"

namespace zelvar {

std::u16string FormatLocalTime(int64_t secondsSinceEpoch) {
    const auto seconds = static_cast<time_t>(secondsSinceEpoch);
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
    local.tm_isdst = -1;
    errno = 0;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

std::u16string NowLocalTimeText() { return FormatLocalTime(static_cast<int64_t>(time(nullptr))); }

}  // namespace zelvar
