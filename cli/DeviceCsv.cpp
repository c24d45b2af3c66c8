/*
 * Converts devices to rows of the device CSV and back. Writing resolves the last activity, guards
 * formulas unless raw cells are asked for, and quotes last; reading lets CsvRecordReader undo the
 * quoting, then takes the guard off and checks the fields. ReadDeviceCsv handles a whole text,
 * while ReadDeviceCsvRecord takes one record at a time; the SerialLines map passed from call to
 * call is what finds repeats across rows. Problems are collected rather than ending the read.
 */
#include "cli/DeviceCsv.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "cli/FormulaGuard.h"
#include "cli/InputRules.h"
#include "cli/Output.h"
#include "common/LocalTime.h"
#include "common/Utf.h"
#include "devices/DeviceEditRules.h"

namespace zelvar::cli {

namespace {

// Tied to kDeviceCsvHeader, the array in AppendDeviceCsvRow and the indexes in
// ReadDeviceCsvRecord: a new column changes all of them.
constexpr std::size_t kColumns = 7;

void AppendField(std::string& out, std::u16string_view text) {
    const std::string bytes = ToUtf8(text);
    const bool quote = bytes.find_first_of(",\"\r\n") != std::string::npos ||
                       (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                                           bytes.back() == ' ' || bytes.back() == '\t'));
    if (!quote) {
        out += bytes;
        return;
    }
    // A quote inside the field is doubled: a "b" becomes "a ""b""".
    out.push_back('"');
    for (const char c : bytes) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// The instant of a time the calendar has: reading normalises a 30 February or a skipped
// daylight-saving hour to another time, which would not give the same text back.
std::optional<int64_t> CalendarTime(const std::u16string& text) {
    const std::optional<int64_t> seconds = ParseLocalTime(text);
    if (!seconds || FormatLocalTime(*seconds) != text) return std::nullopt;
    return seconds;
}

std::string JoinedHeader(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) {
        text += text.empty() ? "" : ",";
        text += field;
    }
    return text;
}

}  // namespace

void AppendCsvField(std::string& out, std::u16string_view text) { AppendField(out, text); }

std::string DeviceCsvHeaderRow() { return std::string(kDeviceCsvHeader) + "\r\n"; }

void AppendDeviceCsvRow(std::string& out, const DeviceInfo& device, CsvCells cells) {
    const std::optional<int64_t> seconds = StoredLastActivity(device);
    // Without a known instant the stored text is written as it is. This string has to live as long
    // as `fields`, which only views it.
    const std::u16string lastActivity =
        seconds ? FromUtf8(FormatLocalTimeWithOffset(*seconds)) : device.lastActivity;
    const std::u16string_view fields[kColumns] = {
        device.sn,           device.ip,   device.manufacturer, device.model,
        device.agentVersion, device.tags, lastActivity};
    for (std::size_t i = 0; i < kColumns; ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        AppendField(out,
                    cells == CsvCells::Raw ? std::u16string(fields[i]) : GuardFormula(fields[i]));
    }
    out += "\r\n";
}

std::string WriteDeviceCsv(const DeviceMap& devices, CsvCells cells) {
    std::string out = DeviceCsvHeaderRow();
    for (const auto& [sn, device] : devices) {
        AppendDeviceCsvRow(out, device, cells);
    }
    return out;
}

bool IsDeviceCsvHeader(const CsvRecord& record) {
    return record.line == 1 && JoinedHeader(record.fields) == kDeviceCsvHeader;
}

std::optional<DeviceInfo> ReadDeviceCsvRecord(const CsvRecord& record, SerialLines& serials,
                                              std::vector<CsvProblem>& problems) {
    std::vector<std::string> reasons;
    // A wrong column count or bad UTF-8 returns at once, since the lookups below index all seven
    // columns and convert from UTF-8. Later checks add to `reasons` instead, so one pass names
    // everything they find wrong with the row.
    if (record.fields.size() != kColumns) {
        problems.push_back({record.line, std::to_string(record.fields.size()) +
                                             " columns, expected " + std::to_string(kColumns)});
        return std::nullopt;
    }
    if (!std::all_of(record.fields.begin(), record.fields.end(),
                     [](const std::string& field) { return IsUtf8(field); })) {
        problems.push_back({record.line, "not UTF-8 text"});
        return std::nullopt;
    }
    const auto field = [&](std::size_t i) { return UnguardFormula(FromUtf8(record.fields[i])); };
    DeviceInfo device;
    device.sn = field(0);
    device.ip = field(1);
    device.manufacturer = field(2);
    device.model = field(3);
    device.agentVersion = field(4);
    device.tags = field(5);
    const std::u16string time = field(6);
    if (const std::string problem = SerialProblem(device.sn); !problem.empty()) {
        reasons.push_back(problem);
    } else {
        const auto [earlier, inserted] = serials.emplace(ToUtf8(device.sn), record.line);
        if (!inserted) {
            reasons.push_back("serial " + Quoted(device.sn) + " repeats line " +
                              std::to_string(earlier->second));
        }
    }
    if (!IsValidIpAddress(device.ip)) {
        reasons.push_back("bad address " + Quoted(device.ip));
    } else if (const std::string problem = DeviceAddressProblem(device.ip); !problem.empty()) {
        reasons.push_back(problem);
    }
    for (const std::string& problem :
         {TagTextProblem(device.tags), TextFieldProblem("manufacturer", device.manufacturer),
          TextFieldProblem("model", device.model),
          TextFieldProblem("agent version", device.agentVersion)}) {
        if (!problem.empty()) {
            reasons.push_back(problem);
        }
    }
    // The form export writes names its instant; the local form of earlier releases is read as
    // local time.
    if (const std::optional<int64_t> seconds = ParseTimeWithOffset(ToUtf8(time))) {
        SetLastActivity(device, *seconds);
        if (device.lastActivity.empty()) {
            reasons.push_back("bad time " + Quoted(time));
        }
    } else {
        device.lastActivity = time;
        // An empty cell is valid here and leaves the device without a last activity.
        if (!device.lastActivity.empty()) {
            // The instant found here spares the store reading the text again.
            device.lastActivitySeconds = CalendarTime(device.lastActivity);
            if (!device.lastActivitySeconds) {
                reasons.push_back("bad time " + Quoted(time) +
                                  " (expected YYYY-MM-DD HH:MM:SS, optionally +HH:MM)");
            }
        }
    }
    if (!reasons.empty()) {
        std::string message = reasons.front();
        for (std::size_t i = 1; i < reasons.size(); ++i) {
            message += "; " + reasons[i];
        }
        problems.push_back({record.line, std::move(message)});
        return std::nullopt;
    }
    return device;
}

void ReadDeviceCsv(std::string_view text, std::vector<CsvDevice>& devices,
                   std::vector<CsvProblem>& problems) {
    // A byte-order mark, as spreadsheet programs write it, is no part of the header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<CsvRecord> records;
    CsvRecordReader::Read(text, records, problems);
    if (records.empty() || !IsDeviceCsvHeader(records.front())) {
        problems.push_back(
            {1, "the first line must be the header row " + std::string(kDeviceCsvHeader)});
    }
    SerialLines serials;
    // Record 0 is skipped even when it is not the header; the rows after it are still checked, so
    // their problems show in the same run. With no records the loop does not start.
    for (std::size_t r = 1; r < records.size(); ++r) {
        if (std::optional<DeviceInfo> device = ReadDeviceCsvRecord(records[r], serials, problems)) {
            devices.push_back({records[r].line, std::move(*device)});
        }
    }
    std::stable_sort(problems.begin(), problems.end(),
                     [](const CsvProblem& a, const CsvProblem& b) { return a.line < b.line; });
}

}  // namespace zelvar::cli
