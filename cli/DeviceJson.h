#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "common/JsonPtr.h"
#include "devices/DeviceInfo.h"
#include "devices/DeviceMap.h"

namespace zelvar::cli {

// A device as the command line's JSON gives it: {"sn","ip","manufacturer","model",
// "agentVersion","tags","lastActivity"}, all strings, lastActivity "" when there is none.
cJSON* DeviceToJson(const DeviceInfo& device);
// {"devices":[...]} in key order, printed device by device so that no tree of every device is
// built.
std::string DevicesJsonText(const DeviceMap& devices);
// Appends one device's object, unformatted, to the text.
void AppendDeviceJson(std::string& out, const DeviceInfo& device);
// An array of serial numbers as strings.
cJSON* SerialsToJson(const std::u16string* first, const std::u16string* last);
// Unformatted JSON text ending with a line feed.
std::string PrintJson(const cJSON* document);

}  // namespace zelvar::cli
