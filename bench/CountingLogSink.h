#pragma once

#include <atomic>
#include <cstring>
#include <string_view>

#include "common/Log.h"

namespace zelvar::bench {

// A log that is on for every category and only counts, so that a benchmark run with it measures
// what building the lines costs the workers.
class CountingLogSink : public LogSink {
public:
    bool Enabled(LogCategory) const override { return true; }
    void Write(LogCategory, std::string_view line) override {
        m_lines.fetch_add(1, std::memory_order_relaxed);
        m_bytes.fetch_add(static_cast<long>(line.size()), std::memory_order_relaxed);
    }
    long Lines() const { return m_lines.load(); }
    long Bytes() const { return m_bytes.load(); }

private:
    std::atomic<long> m_lines{0};
    std::atomic<long> m_bytes{0};
};

// True when "--log" is among the arguments.
inline bool LogRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--log") == 0) return true;
    return false;
}

}  // namespace zelvar::bench
