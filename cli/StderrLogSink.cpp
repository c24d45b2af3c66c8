#include "cli/StderrLogSink.h"

#include <cstdio>
#include <string>

#include "cli/TerminalText.h"

namespace zelvar::cli {

bool StderrLogSink::Enabled(LogCategory) const { return true; }

void StderrLogSink::Write(LogCategory category, std::string_view line) {
    const char* name = category == LogCategory::Discovery ? "discovery"
                       : category == LogCategory::Power   ? "power"
                                                          : "cache";
    std::string text = "zelvar: ";
    text += name;
    text += ": ";
    // The core escapes the fields it logs; the whole line is made inert once more for the marks
    // that reorder a terminal line.
    text += InertText(line);
    text.push_back('\n');
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

ScopedStderrLog::ScopedStderrLog(bool enabled) : m_enabled(enabled) {
    if (m_enabled) {
        InstallLogSink(&m_sink);
    }
}

ScopedStderrLog::~ScopedStderrLog() {
    if (m_enabled) {
        InstallLogSink(nullptr);
    }
}

}  // namespace zelvar::cli
