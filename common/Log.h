#pragma once

#include <string>
#include <string_view>

namespace zelvar {

// What the core logs about. Front ends map these to their own channels (the window to Qt logging
// categories zelvar.discovery, zelvar.power and zelvar.cache).
enum class LogCategory { Discovery, Power, Cache };

// Where log lines go. Installed once by the front end before any worker starts.
// Thread contract: Enabled and Write may be called from any thread at any time while installed.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool Enabled(LogCategory category) const = 0;
    virtual void Write(LogCategory category, std::string_view line) = 0;
};

// Makes `sink` the process's log (nullptr: logging off, the default). Not owned: it must stay
// alive until it is replaced or removed. Set before threads that log start.
void InstallLogSink(LogSink* sink);

// True when a line of `category` would be written; callers check it before building a line, so
// that logging off costs nothing. Never log a key, IV, credential or sealed text.
bool LogEnabled(LogCategory category);
void WriteLog(LogCategory category, std::string_view line);

// A field of a log line from outside input: control characters and backslashes escaped as \xNN
// (\\ for a backslash), invalid UTF-8 as \xNN, and cut after kLogFieldLimit characters with
// "..." so a hostile peer cannot forge lines or flood the log.
inline constexpr std::size_t kLogFieldLimit = 200;
std::string LogField(std::string_view utf8);
std::string LogField(std::u16string_view text);

}  // namespace zelvar
