#include "cli/HistoryTime.h"

#include <string>

#include "common/LocalTime.h"
#include "common/Utf.h"

namespace zelvar::cli {

std::optional<int64_t> ParseHistoryTime(std::string_view text) {
    std::optional<int64_t> seconds = ParseTimeWithOffset(text);
    if (!seconds) {
        std::string local(text);
        if (local.size() == 10) local += " 00:00:00";
        const std::u16string wide = FromUtf8(local);
        seconds = ParseLocalTime(wide);
        // Reading normalises 30 February or a skipped hour to another time: refused.
        if (seconds && FormatLocalTime(*seconds) != wide) seconds.reset();
    }
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
}

}  // namespace zelvar::cli
