/*
 * Passes log lines to one process-wide sink, held in an atomic pointer that is null while logging
 * is off. LogField prepares outside text for such a line: it walks the input one UTF-8 character
 * at a time and copies or escapes each.
 */
#include "common/Log.h"

#include <atomic>

#include "common/Utf.h"

namespace zelvar {
namespace {

std::atomic<LogSink*> g_sink{nullptr};

void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the pointer also sees
// the sink as it was built before.
void InstallLogSink(LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

bool LogEnabled(LogCategory category) {
    // Loaded once, so that the pointer tested is the one called even if the sink is replaced in
    // between.
    LogSink* sink = g_sink.load(std::memory_order_acquire);
    return sink != nullptr && sink->Enabled(category);
}

void WriteLog(LogCategory category, std::string_view line) {
    if (LogSink* sink = g_sink.load(std::memory_order_acquire); sink && sink->Enabled(category)) {
        sink->Write(category, line);
    }
}

std::string LogField(std::string_view utf8) {
    std::string out;
    std::size_t chars = 0;
    while (!utf8.empty()) {
        // Tested while input is left: 200 characters pass whole, 201 give 200 and "...". An escape
        // counts as one character.
        if (chars == kLogFieldLimit) {
            out += "...";
            break;
        }
        const auto b = static_cast<unsigned char>(utf8[0]);
        std::size_t used = 1;
        if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F) {
            AppendHex(out, b);
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (const std::size_t n = Utf8SequenceLength(utf8); n > 0) {
            const std::string_view seq = utf8.substr(0, n);
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
            if (n == 2 && b == 0xC2 && static_cast<unsigned char>(utf8[1]) < 0xA0) {
                AppendHex(out, static_cast<unsigned char>(utf8[1]));
            } else {
                out += seq;
            }
            used = n;
        } else {
            AppendHex(out, b);
        }
        utf8.remove_prefix(used);
        ++chars;
    }
    return out;
}

std::string LogField(std::u16string_view text) { return LogField(ToUtf8(text)); }

}  // namespace zelvar
