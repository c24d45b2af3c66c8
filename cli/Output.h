#pragma once

#include <string>
#include <string_view>

#include "cli/ExitCode.h"

namespace zelvar::cli {

// Writes the text to stdout as it is.
void WriteOut(std::string_view text);
// Writes "zelvar: <problem>" as one line on stderr and gives the exit code back.
int Fail(ExitCode code, std::string_view problem);
// Outside text (serial numbers, file contents) made safe for a terminal line, quoted.
std::string Quoted(std::u16string_view text);
std::string Quoted(std::string_view utf8);
// The cache's problem line for exit code 3.
int CacheFailed(const std::string& cachePath, std::string_view what);

}  // namespace zelvar::cli
