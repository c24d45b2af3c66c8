#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/ExitCode.h"
#include "devices/CacheResult.h"

namespace zelvar::cli {

// Output built piece by piece goes out in chunks of about this size.
inline constexpr std::size_t kFlushSize = 1 << 16;

// Writes the text to stdout as it is.
void WriteOut(std::string_view text);
// Writes "zelvar: <problem>" as one line on stderr and gives the exit code back.
int Fail(ExitCode code, std::string_view problem);
// Outside text (serial numbers, file contents) made safe for a terminal line, quoted.
std::string Quoted(std::u16string_view text);
std::string Quoted(std::string_view utf8);
// The cache's problem line for exit code 3.
int CacheFailed(const std::string& cachePath, std::string_view what);
// The same with the reason the cache gave ("could not be read: no such file").
int CacheFailed(const std::string& cachePath, std::string_view what, const CacheResult& result);

}  // namespace zelvar::cli
