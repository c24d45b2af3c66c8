#pragma once

#include <QLoggingCategory>

#include "common/Log.h"

namespace zelvar {

// The core's log as Qt debug messages of zelvar.discovery, zelvar.power and zelvar.cache. They
// are off unless the logging rules turn them on, e.g. QT_LOGGING_RULES="zelvar.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcPower)
Q_DECLARE_LOGGING_CATEGORY(lcCache)

class QtLogSink : public LogSink {
public:
    bool Enabled(LogCategory category) const override;
    void Write(LogCategory category, std::string_view line) override;
};

}  // namespace zelvar
