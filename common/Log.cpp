#include "common/Log.h"

#include <atomic>
#include <cstdint>

#include "common/Utf.h"

namespace zelvar {
namespace {

std::atomic<LogSink*> g_sink{nullptr};

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    uint32_t cp = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

}  // namespace

void InstallLogSink(LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

bool LogEnabled(LogCategory category) {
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
        } else if (const std::size_t n = SequenceLength(utf8); n > 0) {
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
