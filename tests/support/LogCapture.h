/*
 * Registers itself as the log sink on construction, accepts one category and stores its lines
 * under a mutex, so that other threads can log while a test reads. Searches run on a copy of the
 * lines and do not hold up writers.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Log.h"

namespace zelvar::test {

// Collects the lines of one log category while it exists.
class LogCapture : public LogSink {
public:
    explicit LogCapture(LogCategory category) : m_category(category) { InstallLogSink(this); }
    // Installs null, not whichever sink was there before, so captures should not overlap in time.
    ~LogCapture() override { InstallLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Enabled(LogCategory category) const override { return category == m_category; }
    void Write(LogCategory, std::string_view line) override {
        std::lock_guard lock(m_mutex);
        // Stores a copy, because the view need not outlive the call.
        m_lines.emplace_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The lines that contain every one of the parts.
    std::vector<std::string> Matching(std::initializer_list<std::string_view> parts) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            bool all = true;
            // Parts may occur in any order and may overlap: "ab" and "bc" both match "abc". With
            // no parts, every line matches.
            for (std::string_view part : parts) all = all && line.find(part) != std::string::npos;
            if (all) found.push_back(line);
        }
        return found;
    }

private:
    const LogCategory m_category;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace zelvar::test
