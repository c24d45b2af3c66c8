/*
 * Lays out devices as aligned plain text, either as a table or as one labelled line per field.
 * AddRow makes cells inert and cuts them as they come in, and Text measures the stored rows before
 * it prints the first, so rows have to be added before it is called. DeviceList builds on that
 * table; DeviceDetails pads its labels on its own and cuts nothing.
 */
#include "cli/DeviceTable.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cli/TerminalText.h"
#include "common/TextFormat.h"
#include "common/Utf.h"
#include "devices/DeviceEditRules.h"
#include "res/StringTable.h"

namespace zelvar::cli {

namespace {

std::size_t Width(const std::string& text) { return DisplayWidth(text); }

std::string Utf8(int stringId) { return ToUtf8(LoadResString(stringId)); }

std::string Label(int stringId) { return ToUtf8(FormatText(u"%s:", {LoadResString(stringId)})); }

}  // namespace

DeviceTable::DeviceTable(std::vector<std::string> headers, std::size_t cellLimit)
    : m_headers(std::move(headers)), m_cellLimit(cellLimit) {}

void DeviceTable::AddRow(std::vector<std::string> cells) {
    // Each row gets exactly one cell per header, which keeps the width lookups in Text within
    // range: missing cells become empty and extra ones are dropped.
    cells.resize(m_headers.size());
    for (std::string& cell : cells) {
        // Made inert first, so that the limit is measured on the text that is shown.
        cell = CutToWidth(InertText(cell), m_cellLimit);
    }
    m_rows.push_back(std::move(cells));
}

std::string DeviceTable::Text() const {
    std::vector<std::size_t> widths(m_headers.size());
    for (std::size_t i = 0; i < m_headers.size(); ++i) {
        widths[i] = Width(m_headers[i]);
    }
    for (const auto& row : m_rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::size_t width = Width(row[i]);
            if (width <= kPaddingLimit) {
                widths[i] = std::max(widths[i], width);
            }
        }
    }
    std::string text;
    const auto addLine = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size()) {
                // The min keeps the unsigned subtraction from wrapping when a cell is wider than
                // its column. In a column of width 10 a cell of 4 gets 6 + 2 blanks, and one of
                // 200 gets just the 2.
                line.append(widths[i] - std::min(widths[i], Width(cells[i])) + 2, ' ');
            }
        }
        // An empty last cell would leave the padding of the one before it at the line's end.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line;
        text.push_back('\n');
    };
    addLine(m_headers);
    for (const auto& row : m_rows) {
        addLine(row);
    }
    return text;
}

std::string DeviceTable::DeviceList(const DeviceMap& devices, std::size_t cellLimit) {
    DeviceTable table(
        {Utf8(IDS_SERIAL_NUMBER), Utf8(IDS_TAGS), Utf8(IDS_IP), Utf8(IDS_LAST_ACTIVITY_TIME)},
        cellLimit);
    for (const auto& [sn, device] : devices) {
        table.AddRow(
            {ToUtf8(sn), ToUtf8(device.tags), ToUtf8(device.ip), ToUtf8(device.lastActivity)});
    }
    return table.Text() +
           ToUtf8(FormatText(LoadResString(IDS_TOTAL_DEVICES),
                             {Arg(static_cast<int64_t>(devices.Count()))})) +
           '\n';
}

std::string DeviceTable::DeviceDetails(const DeviceInfo& device) {
    const std::pair<std::string, std::string> fields[] = {
        {Label(IDS_SERIAL_NUMBER), InertText(device.sn)},
        {Label(IDS_IP), InertText(device.ip)},
        {Label(IDS_TAGS_LABEL), InertText(device.tags)},
        {Label(IDS_MANUFACTURER), InertText(device.manufacturer)},
        {Label(IDS_MODEL), InertText(device.model)},
        {Label(IDS_AGENT_VERSION), InertText(device.agentVersion)},
        {"Image Version:", IsImageVersion2(device) ? "v2" : "v1"},
        {Label(IDS_LAST_ACTIVITY_TIME), InertText(device.lastActivity)},
    };
    std::size_t width = 0;
    for (const auto& [label, value] : fields) {
        width = std::max(width, Width(label));
    }
    std::string text;
    for (const auto& [label, value] : fields) {
        text += label;
        text.append(width - Width(label) + 1, ' ');
        text += value;
        // The trim stops at the label's colon when the value is empty, so an empty field prints as
        // its label alone.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        text.push_back('\n');
    }
    return text;
}

}  // namespace zelvar::cli
