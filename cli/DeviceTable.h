#pragma once

#include <string>
#include <vector>

#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar::cli {

// Plain-text table for a terminal: columns padded to their widest cell (counted in characters)
// up to kPaddingLimit, two blanks between columns, a header row first. Every cell is made inert
// (see TerminalText.h); with a cell limit, longer cells are cut with "…".
class DeviceTable {
public:
    // A longer cell does not widen its column: one odd device cannot pad every other row.
    static constexpr std::size_t kPaddingLimit = 160;
    // The cell limit of a table on a terminal.
    static constexpr std::size_t kTerminalCellLimit = 48;

    // cellLimit 0 keeps every cell whole.
    explicit DeviceTable(std::vector<std::string> headers, std::size_t cellLimit = 0);

    void AddRow(std::vector<std::string> cells);
    std::string Text() const;

    // The device list's columns (serial number, tags, IP, last activity) with its total line.
    static std::string DeviceList(const DeviceMap& devices, std::size_t cellLimit = 0);
    // One device, every field on a line of its own ("Serial Number: ..."), whole.
    static std::string DeviceDetails(const DeviceInfo& device);

private:
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
    std::size_t m_cellLimit;
};

}  // namespace zelvar::cli
