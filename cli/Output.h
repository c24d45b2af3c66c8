#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/DeviceJson.h"
#include "cli/ExitCode.h"
#include "devices/CacheResult.h"

namespace zelvar::cli {

// Output built piece by piece goes out in chunks of about this size.
inline constexpr std::size_t kFlushSize = 1 << 16;

// How this run writes: set once from the global options, before a command runs.
struct OutputMode {
    bool json = false;   // exactly one JSON document on stdout
    bool quiet = false;  // no messages, progress or warnings; data and errors still go out
};
void SetOutputMode(OutputMode mode);
const OutputMode& CurrentOutputMode();

// Writes data (a table, an export, a JSON text) to stdout as it is. A failed write is
// remembered and FinishOutput turns it into kExitOutputFailed; later writes are skipped.
void WriteOut(std::string_view text);
// A message of a command that changed something; left out with --quiet.
void Say(std::string_view text);
// The command's JSON document; printed by FinishOutput, with an "error" member when the run
// fails, so that a script always gets one document.
void SetDocument(JsonPtr document);

// Writes "zelvar: <problem>" as one line on stderr and gives the exit code back; the first
// failure is the "error" of the JSON document.
int Fail(ExitCode code, std::string_view problem);
// Fail with several problems at once: each is a line "zelvar: <problem>" on stderr, and the JSON
// document's "error" message holds them all, one per line.
int FailAll(ExitCode code, const std::vector<std::string>& problems);
// "zelvar: <problem>" on stderr for something that does not fail the run; left out with --quiet.
void Warn(std::string_view problem);

// Whether a progress bar or countdown may be drawn: stderr is a terminal that can redraw a line
// (TERM set and not "dumb"), and --quiet is not given.
bool ShowsProgress();
// Whether stdout is a terminal (table cells get a width cap there).
bool StdoutIsTerminal();
// The cell limit of tables on stdout: DeviceTable::kTerminalCellLimit on a terminal, else none.
std::size_t TableCellLimit();

// Ends the run's output: prints the pending JSON document (or {"error":{...}} when the run failed
// before having one), then flushes and closes stdout. Gives the run's exit code: `code`, or
// kExitOutputFailed when stdout could not take everything.
int FinishOutput(int code);

// Outside text (serial numbers, file contents) made safe for a terminal line, quoted.
std::string Quoted(std::u16string_view text);
std::string Quoted(std::string_view utf8);
// The cache's problem line for exit code 3.
int CacheFailed(const std::string& cachePath, std::string_view what);
// The same with the reason the cache gave ("could not be read: no such file").
int CacheFailed(const std::string& cachePath, std::string_view what, const CacheResult& result);

}  // namespace zelvar::cli
