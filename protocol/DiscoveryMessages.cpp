/*
 * Writes the JSON request that asks devices for their configuration, and reads an answer into at
 * most two device records, wired and wireless. Members are looked up through Member, so the case
 * of ASCII letters in their names does not matter. An answer that fails a check yields an empty
 * DiscoveryAnswer, without saying which check it was.
 */
#include "protocol/DiscoveryMessages.h"

#include <cjson/cJSON.h>

#include <chrono>

#include "common/JsonPtr.h"
#include "common/Utf.h"

namespace zelvar {
namespace {

bool SameIgnoringAsciiCase(const char* a, std::string_view b) {
    std::size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        // Tested before b is indexed, because a string_view has no terminator to stop at.
        if (i == b.size()) return false;
        auto lower = [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    // Rejects a mere prefix: Net against Network stops at 3, not 7.
    return i == b.size();
}

// Our own walk rather than cJSON_GetObjectItem: the first occurrence must win whatever the
// library version does, and the case folding must not depend on the C locale.
const cJSON* Member(const cJSON* object, std::string_view name) {
    // cJSON_IsObject is false for null, so the result of a failed lookup can be passed in
    // directly.
    if (!cJSON_IsObject(object)) return nullptr;
    for (const cJSON* item = object->child; item != nullptr; item = item->next) {
        if (item->string != nullptr && SameIgnoringAsciiCase(item->string, name)) return item;
    }
    return nullptr;
}

// A missing member and one that is not a string both give null. The text belongs to the parsed
// tree and is valid only while that tree lives.
const char* StringMember(const cJSON* object, std::string_view name) {
    const cJSON* item = Member(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

std::u16string TextMember(const cJSON* object, std::string_view name) {
    const char* text = StringMember(object, name);
    return text != nullptr ? FromUtf8(text) : std::u16string();
}

}  // namespace

std::string BuildDiscoveryRequest(int64_t epochSeconds) {
    JsonPtr root(cJSON_CreateObject());
    if (!root) return {};
    // The time is sent as a string, not a number: 1700000000 gives
    // {"epoch":"1700000000","action":"get-config"}. The root takes ownership of the items added.
    cJSON_AddItemToObject(root.get(), "epoch",
                          cJSON_CreateString(std::to_string(epochSeconds).c_str()));
    cJSON_AddItemToObject(root.get(), "action", cJSON_CreateString("get-config"));
    char* printed = cJSON_PrintUnformatted(root.get());
    if (printed == nullptr) return {};
    std::string text(printed);
    // The printed buffer belongs to the caller, and cJSON_free matches the allocator it came from.
    cJSON_free(printed);
    return text;
}

std::string BuildDiscoveryRequest() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return BuildDiscoveryRequest(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

DiscoveryAnswer ReadDiscoveryAnswer(std::string_view plaintext, std::u16string_view sourceAddress) {
    std::size_t start = 0;
    // Skips spaces and control characters; a zero byte ends the skipping too.
    while (start < plaintext.size() && static_cast<unsigned char>(plaintext[start]) >= 1 &&
           static_cast<unsigned char>(plaintext[start]) <= 32) {
        ++start;
    }
    const std::string_view json = plaintext.substr(start);
    const char* end = nullptr;
    // The length is passed because the view need not be terminated. With the last argument false,
    // bytes after the JSON value do not make the parse fail.
    JsonPtr root(cJSON_ParseWithLengthOpts(json.data(), json.size(), &end, false));
    if (!root) return {};

    const char* action = StringMember(root.get(), "action");
    if (action == nullptr) return {};
    const std::string_view actionText = action;
    const bool oob = actionText == "oob-config";
    if (!oob && actionText != "network-config") return {};

    DeviceInfo record;
    record.sn = TextMember(root.get(), "oobSN");
    record.manufacturer = TextMember(root.get(), "manufacturer");
    record.model = TextMember(root.get(), "model");
    record.agentVersion = TextMember(root.get(), "agentversion");

    const cJSON* detail = Member(root.get(), oob ? "config" : "status");
    if (!cJSON_IsObject(detail)) return {};
    // Only the presence of this string is required; its value is not used.
    if (StringMember(detail, "agentMode") == nullptr) return {};
    const cJSON* network = Member(detail, "Network");
    if (!cJSON_IsObject(network)) return {};

    DiscoveryAnswer answer;
    const char* wiredAddress = StringMember(network, "IPaddress");
    // The sender's address stands in only when the member is missing or not a string; an empty
    // string is taken as it is.
    record.ip = wiredAddress != nullptr ? FromUtf8(wiredAddress) : std::u16string(sourceAddress);
    // Copied rather than moved, since the same record is reworked below for the wireless side. The
    // address excluded here drops only the wired record.
    if (record.ip != u"192.168.0.100") answer.wired = record;

    if (const char* wirelessAddress = StringMember(network, "WirelessIPaddress")) {
        // Keeps the two records of one device apart by serial number: X1 stays X1 in the wired
        // copy and becomes X1_WIFI here.
        record.sn += u"_WIFI";
        record.ip = FromUtf8(wirelessAddress);
        answer.wireless = std::move(record);
    }
    return answer;
}

}  // namespace zelvar
