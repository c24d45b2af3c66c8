#include "cli/SerialCompletion.h"

#include <sqlite3.h>

#include <memory>
#include <optional>

namespace zelvar::cli {

namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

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

// Printable UTF-8 only: no C0, DEL or C1 control, no broken sequence.
bool Offerable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = CharacterLength(lead);
        if (length == 0 || i + length > text.size() || lead < 0x20 || lead == 0x7F) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        if (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
        i += length;
    }
    return true;
}

// The serials in [low, high) (high: none for no end), in key order, at most `count`.
class RangeQuery {
public:
    // Both bounds are on the key, so the look-up is a seek and a few steps. With no upper bound
    // ?2 is an empty blob, which SQLite orders after every text.
    RangeQuery(sqlite3* db, bool descending) {
        const char* sql = descending ? "SELECT SN FROM DEVICEINFO WHERE SN>=?1 AND SN<?2 "
                                       "ORDER BY SN DESC LIMIT ?3"
                                     : "SELECT SN FROM DEVICEINFO WHERE SN>=?1 AND SN<?2 "
                                       "ORDER BY SN LIMIT ?3";
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) == SQLITE_OK) m_stmt.reset(raw);
    }

    bool Ok() const { return m_stmt != nullptr; }

    std::vector<std::string> Run(const std::string& low, const std::optional<std::string>& high,
                                 std::size_t count) {
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = m_stmt.get();
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
        if (high) {
            sqlite3_bind_text(stmt, 2, high->data(), static_cast<int>(high->size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_zeroblob(stmt, 2, 0);
        }
        sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(count));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (bytes == nullptr) continue;
            rows.emplace_back(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        }
        return rows;
    }

private:
    Statement m_stmt;
};

std::size_t CommonLength(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

std::vector<std::string> CompleteSerials(const std::string& cachePath, std::string_view prefix,
                                         std::size_t limit, std::chrono::milliseconds busyTimeout) {
    std::vector<std::string> candidates;
    if (limit == 0) return candidates;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(cachePath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const Database db(raw);
    if (rc != SQLITE_OK) return candidates;
    sqlite3_busy_timeout(db.get(), static_cast<int>(busyTimeout.count()));

    RangeQuery ascending(db.get(), false);
    RangeQuery descending(db.get(), true);
    if (!ascending.Ok() || !descending.Ok()) return candidates;
    const std::string low(prefix);
    const std::optional<std::string> high = UpperBound(low);

    std::vector<std::string> matches = ascending.Run(low, high, limit + 1);
    if (matches.size() <= limit) {
        for (std::string& serial : matches) {
            if (Offerable(serial)) candidates.push_back(std::move(serial));
        }
        return candidates;
    }
    // Too many to list: the first and the last match share what all of them share.
    const std::vector<std::string> last = descending.Run(low, high, 1);
    if (last.empty()) return candidates;
    std::size_t common = CommonLength(matches.front(), last.front());
    // Never cut a character in two.
    while (common > prefix.size() &&
           (static_cast<unsigned char>(matches.front()[common]) & 0xC0) == 0x80) {
        --common;
    }
    std::string from = low;
    while (candidates.size() < limit) {
        const std::vector<std::string> next = ascending.Run(from, high, 1);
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

}  // namespace zelvar::cli
