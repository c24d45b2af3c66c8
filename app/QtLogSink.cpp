#include "app/QtLogSink.h"

#include <QString>

namespace zelvar {

// Debug messages start off: the log is for whoever asks for it.
Q_LOGGING_CATEGORY(lcDiscovery, "zelvar.discovery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPower, "zelvar.power", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCache, "zelvar.cache", QtInfoMsg)

namespace {

const QLoggingCategory& CategoryOf(LogCategory category) {
    switch (category) {
        case LogCategory::Discovery:
            return lcDiscovery();
        case LogCategory::Power:
            return lcPower();
        case LogCategory::Cache:
            break;
    }
    return lcCache();
}

}  // namespace

bool QtLogSink::Enabled(LogCategory category) const {
    return CategoryOf(category).isDebugEnabled();
}

void QtLogSink::Write(LogCategory category, std::string_view line) {
    // The core has escaped every outside field already; the line goes out as it is.
    qCDebug(CategoryOf(category)).noquote()
        << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace zelvar
