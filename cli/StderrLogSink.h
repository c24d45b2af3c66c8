#pragma once

#include <mutex>

#include "common/Log.h"

namespace zelvar::cli {

// The core's log as lines on stderr ("zelvar: power: ..."), every category; installed by
// --verbose.
class StderrLogSink : public LogSink {
public:
    bool Enabled(LogCategory category) const override;
    void Write(LogCategory category, std::string_view line) override;

private:
    std::mutex m_mutex;  // one line at a time from the workers
};

// Routes the core's log to stderr while it lives, when asked to (--verbose); the sink must be
// gone from the core before it is destroyed, hence the scope.
class ScopedStderrLog {
public:
    explicit ScopedStderrLog(bool enabled);
    ~ScopedStderrLog();
    ScopedStderrLog(const ScopedStderrLog&) = delete;
    ScopedStderrLog& operator=(const ScopedStderrLog&) = delete;

private:
    StderrLogSink m_sink;
    bool m_enabled;
};

}  // namespace zelvar::cli
