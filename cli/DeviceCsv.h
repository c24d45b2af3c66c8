#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// One CSV field, quoted as the device CSV's are (the caller guards formulas).
void AppendCsvField(std::string& out, std::u16string_view text);

// The devices as CSV: the header row, then one row per device in key order; RFC 4180 (fields
// quoted when they hold a comma, a quote, a line break or blanks at either end; CRLF line ends),
// UTF-8, last activity "YYYY-MM-DD HH:MM:SS+HH:MM" (local time and its UTC offset) or empty.
std::string WriteDeviceCsv(const DeviceMap& devices, CsvCells cells = CsvCells::SpreadsheetSafe);
// The same in pieces, for a writer that streams: the header row, and one device's row.
std::string DeviceCsvHeaderRow();
void AppendDeviceCsvRow(std::string& out, const DeviceInfo& device,
                        CsvCells cells = CsvCells::SpreadsheetSafe);

// A device read from a CSV row, and the row's line.
struct CsvDevice {
    std::size_t line = 0;
    DeviceInfo device;
};

// The serial numbers read so far and their lines, to find one that repeats.
using SerialLines = std::unordered_map<std::string, std::size_t>;

// True when the record is the header row on line 1.
bool IsDeviceCsvHeader(const CsvRecord& record);
// The device of one data record, the formula guard taken off every cell; nothing, and a problem
// with every reason, when the record is bad (a serial already in `serials` included; a good
// serial is added to it).
std::optional<DeviceInfo> ReadDeviceCsvRecord(const CsvRecord& record, SerialLines& serials,
                                              std::vector<CsvProblem>& problems);

// Reads a device CSV, taking the formula guard off every cell. Every bad row gives a problem
// with its line (a serial or address the input rules refuse, a serial that repeats an earlier
// row, over-long tags, a NUL, wrong column count, bad time ("YYYY-MM-DD HH:MM:SS" local, or with
// a UTC offset as export writes it), not UTF-8, bad quoting, a missing or wrong header row);
// devices holds the good rows in file order.
void ReadDeviceCsv(std::string_view text, std::vector<CsvDevice>& devices,
                   std::vector<CsvProblem>& problems);

}  // namespace zelvar::cli
