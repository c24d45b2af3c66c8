#include "cli/SerialCompletion.h"

#include <algorithm>
#include <optional>

#include "common/Utf.h"
#include "devices/DeviceCache.h"

namespace zelvar::cli {

namespace {

// The first text greater than every text that starts with `prefix`; none when no text is.
std::optional<std::string> UpperBound(std::string prefix) {
    while (!prefix.empty()) {
        auto& last = reinterpret_cast<unsigned char&>(prefix.back());
        if (last < 0xFF) {
            ++last;
            return prefix;
        }
        prefix.pop_back();
    }
    return std::nullopt;
}

// Bytes of the UTF-8 character that starts with `lead`; 0 for a byte no character starts with.
std::size_t CharacterLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Printable UTF-8 only: no broken sequence, no C0, DEL or C1 control.
bool Offerable(std::string_view text) {
    if (!IsUtf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
        if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return true;
}

std::size_t CommonLength(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The candidates, through the cache's look-ups by key range.
std::vector<std::string> Candidates(const DeviceCache::SerialRange& range, std::string_view prefix,
                                    std::size_t limit) {
    std::vector<std::string> candidates;
    const std::string low(prefix);
    const std::optional<std::string> high = UpperBound(low);
    std::vector<std::string> matches = range(low, high, limit + 1, false);
    if (matches.size() <= limit) {
        for (std::string& serial : matches) {
            if (Offerable(serial)) candidates.push_back(std::move(serial));
        }
        return candidates;
    }
    // Too many to list: the first and the last match share what all of them share.
    const std::vector<std::string> last = range(low, high, 1, true);
    if (last.empty()) return candidates;
    std::size_t common = CommonLength(matches.front(), last.front());
    // Never cut a character in two.
    while (common > prefix.size() &&
           (static_cast<unsigned char>(matches.front()[common]) & 0xC0) == 0x80) {
        --common;
    }
    std::string from = low;
    while (candidates.size() < limit) {
        const std::vector<std::string> next = range(from, high, 1, false);
        if (next.empty()) break;
        const std::string& serial = next.front();
        std::size_t length = serial.size();
        if (common < serial.size()) {
            const std::size_t character =
                CharacterLength(static_cast<unsigned char>(serial[common]));
            length = std::min(serial.size(), common + std::max<std::size_t>(character, 1));
        }
        std::string group = serial.substr(0, length);
        if (group == serial) {
            // A serial that ends here; the next one is greater than it.
            from = serial + std::string(1, '\0');
        } else {
            const std::optional<std::string> after = UpperBound(group);
            if (!after) {
                if (Offerable(group)) candidates.push_back(std::move(group));
                break;
            }
            from = *after;
        }
        if (Offerable(group)) candidates.push_back(std::move(group));
    }
    return candidates;
}

}  // namespace

std::vector<std::string> CompleteSerials(const std::string& cachePath, std::string_view prefix,
                                         std::size_t limit, std::chrono::milliseconds busyTimeout) {
    std::vector<std::string> candidates;
    if (limit == 0) return candidates;
    // A cache that cannot be read offers nothing: a Tab has no place to say why.
    DeviceCache(cachePath, busyTimeout)
        .ReadSerialRanges([&](const DeviceCache::SerialRange& range) {
            candidates = Candidates(range, prefix, limit);
        });
    return candidates;
}

}  // namespace zelvar::cli
