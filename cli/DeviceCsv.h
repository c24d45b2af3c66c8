#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CsvRecordReader.h"
#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar::cli {

// The header row of the device CSV; the columns come in this order.
inline constexpr std::string_view kDeviceCsvHeader =
    "serial,ip,manufacturer,model,agent_version,tags,last_activity";

// Whether cells a spreadsheet would run as formulas are guarded (see FormulaGuard.h).
enum class CsvCells { SpreadsheetSafe, Raw };

// The devices as CSV: the header row, then one row per device in key order; RFC 4180 (fields
// quoted when they hold a comma, a quote, a line break or blanks at either end; CRLF line ends),
// UTF-8, last activity "YYYY-MM-DD HH:MM:SS" or empty.
std::string WriteDeviceCsv(const DeviceMap& devices, CsvCells cells = CsvCells::SpreadsheetSafe);

// A device read from a CSV row, and the row's line.
struct CsvDevice {
    std::size_t line = 0;
    DeviceInfo device;
};

// Reads a device CSV, taking the formula guard off every cell. Every bad row gives a problem
// with its line (a serial or address the input rules refuse, a serial that repeats an earlier
// row, over-long tags, a NUL, wrong column count, bad time, not UTF-8, bad quoting, a missing or
// wrong header row); devices holds the good rows in file order.
void ReadDeviceCsv(std::string_view text, std::vector<CsvDevice>& devices,
                   std::vector<CsvProblem>& problems);

}  // namespace zelvar::cli
