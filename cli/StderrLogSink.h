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

}  // namespace zelvar::cli
