#pragma once

#include <string>
#include <vector>

#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar::cli {

// Plain-text table for a terminal: columns padded to their widest cell (counted in characters),
// two blanks between columns, a header row first.
class DeviceTable {
public:
    explicit DeviceTable(std::vector<std::string> headers);

    void AddRow(std::vector<std::string> cells);
    std::string Text() const;

    // The device list's columns (serial number, tags, IP, last activity) with its total line.
    static std::string DeviceList(const DeviceMap& devices);
    // One device, every field on a line of its own ("Serial Number: ...").
    static std::string DeviceDetails(const DeviceInfo& device);

private:
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace zelvar::cli
