/*
 * Builds the command line's JSON from devices and serial numbers with cJSON. The functions that
 * return a cJSON pointer leave it to the caller to own, while the text functions free what they
 * print. The device list is put together as text, one small tree per device, with only the frame
 * and the commas written by hand.
 */
#include "cli/DeviceJson.h"

#include <cstdlib>

#include "common/Utf.h"

namespace zelvar::cli {

namespace {

void AddText(cJSON* object, const char* name, const std::u16string& text) {
    // cJSON_CreateString copies the text, so the temporary may end with the statement, and the
    // object takes over the new item.
    cJSON_AddItemToObject(object, name, cJSON_CreateString(ToUtf8(text).c_str()));
}

}  // namespace

cJSON* DeviceToJson(const DeviceInfo& device) {
    cJSON* object = cJSON_CreateObject();
    AddText(object, "sn", device.sn);
    AddText(object, "ip", device.ip);
    AddText(object, "manufacturer", device.manufacturer);
    AddText(object, "model", device.model);
    AddText(object, "agentVersion", device.agentVersion);
    AddText(object, "tags", device.tags);
    AddText(object, "lastActivity", device.lastActivity);
    return object;
}

void AppendDeviceJson(std::string& out, const DeviceInfo& device) {
    // Printed into a reused buffer; a device too large for it is printed on its own.
    thread_local std::string buffer(4096, '\0');
    const JsonPtr object(DeviceToJson(device));
    // Printing fails when the object does not fit the 4096 bytes. `buffer` keeps its full size, so
    // c_str() is what stops the append at the terminator.
    if (cJSON_PrintPreallocated(object.get(), buffer.data(), static_cast<int>(buffer.size()),
                                false)) {
        out += buffer.c_str();
    } else {
        char* printed = cJSON_PrintUnformatted(object.get());
        // "null" keeps the surrounding list valid JSON when printing gives nothing.
        out += printed != nullptr ? printed : "null";
        cJSON_free(printed);
    }
}

std::string DevicesJsonText(const DeviceMap& devices) {
    std::string text = "{\"devices\":[";
    bool first = true;
    for (const auto& [sn, device] : devices) {
        text += first ? "" : ",";
        AppendDeviceJson(text, device);
        first = false;
    }
    text += "]}\n";
    return text;
}

cJSON* SerialsToJson(const std::u16string* first, const std::u16string* last) {
    cJSON* array = cJSON_CreateArray();
    for (; first != last; ++first) {
        cJSON_AddItemToArray(array, cJSON_CreateString(ToUtf8(*first).c_str()));
    }
    return array;
}

std::string PrintJson(const cJSON* document) {
    char* printed = cJSON_PrintUnformatted(document);
    std::string text = printed != nullptr ? printed : "null";
    cJSON_free(printed);
    text.push_back('\n');
    return text;
}

}  // namespace zelvar::cli
