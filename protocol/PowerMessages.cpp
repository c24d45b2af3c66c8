/*
 * Builds and reads the JSON texts of power requests and answers. The readers share one path: parse
 * to an object, check the action, check the id, then fetch the other members through getters that
 * test their type. Those getters return pointers into the parsed tree, so the readers copy the
 * texts into the result before the tree goes away. The builders fill a cJSON tree and print it
 * without whitespace, giving an empty text when the tree cannot be created or printed.
 */
#include "protocol/PowerMessages.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/JsonPtr.h"

namespace zelvar {
namespace {

// True when a string of the JSON text holds an escaped zero ("\u0000"). cJSON keeps strings
// zero-terminated, so such a member would read cut short: an id followed by one and more text
// would pass for the id alone.
bool HasEscapedZero(std::string_view json) {
    for (std::size_t i = 0; i + 1 < json.size(); ++i) {
        if (json[i] != '\\') continue;
        // Here i + 2 is at most the size, so substr cannot throw; a piece cut short by the end
        // simply does not match.
        if (json[i + 1] == 'u' && json.substr(i + 2, 4) == "0000") return true;
        ++i;  // the escaped character, which may be another backslash
    }
    return false;
}

JsonPtr Parse(std::string_view plaintext) {
    // Leading blanks and control bytes are skipped the way discovery does.
    std::size_t start = 0;
    // A zero byte is not skipped, so a text that starts with one fails to parse.
    while (start < plaintext.size() && static_cast<unsigned char>(plaintext[start]) >= 1 &&
           static_cast<unsigned char>(plaintext[start]) <= 32) {
        ++start;
    }
    const std::string_view text = plaintext.substr(start);
    const char* end = nullptr;
    // The last argument lets bytes follow the value. The parser sets end just past the value,
    // which keeps the scan below from looking into that rest.
    JsonPtr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    // Also catches a failed parse, since cJSON_IsObject is false for null.
    if (!cJSON_IsObject(root.get())) return nullptr;
    if (end != nullptr &&
        HasEscapedZero(text.substr(0, static_cast<std::size_t>(end - text.data())))) {
        return nullptr;
    }
    return root;
}

// Null when the member is absent or not a string. When a name occurs twice, the first one counts.
const char* StringMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

std::optional<int> IntMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsNumber(item)) return std::nullopt;
    const double value = item->valuedouble;
    // Tests the double because cJSON clamps its own int value: 3000000000 would pass there as the
    // largest int. 3.0 is accepted, 3.5 is not. The range check must come before the cast, which
    // is undefined for values outside int.
    if (!std::isfinite(value) || std::floor(value) != value ||
        value < static_cast<double>(std::numeric_limits<int>::min()) ||
        value > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool HasAction(const cJSON* root, const char* action) {
    const char* text = StringMember(root, "action");
    return text != nullptr && std::string_view(text) == action;
}

// Counts bytes, not characters: 1 to 64 are accepted.
bool UsableId(const char* id) {
    if (id == nullptr) return false;
    const std::string_view text(id);
    return !text.empty() && text.size() <= kMaxPowerRequestIdLength;
}

// cJSON allocates the printed text, so it has to be released with cJSON_free after the copy.
std::string Print(const cJSON* root) {
    char* printed = cJSON_PrintUnformatted(root);
    if (printed == nullptr) return {};
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

}  // namespace

std::string BuildPowerRequest(const PowerRequest& request) {
    JsonPtr root(cJSON_CreateObject());
    if (!root) return {};
    cJSON_AddStringToObject(root.get(), "action", kPowerRequestAction);
    cJSON_AddStringToObject(root.get(), "id", request.id.c_str());
    // Sent as text because cJSON stores numbers as double, which is exact only up to 2^53.
    cJSON_AddStringToObject(root.get(), "epoch", std::to_string(request.epoch).c_str());
    cJSON_AddStringToObject(root.get(), "address", request.address.c_str());
    cJSON_AddNumberToObject(root.get(), "command", request.command);
    cJSON_AddStringToObject(root.get(), "credential", request.credential.c_str());
    return Print(root.get());
}

std::optional<PowerRequest> ReadPowerRequest(std::string_view plaintext) {
    const JsonPtr root = Parse(plaintext);
    if (!root || !HasAction(root.get(), kPowerRequestAction)) return std::nullopt;
    const char* id = StringMember(root.get(), "id");
    if (!UsableId(id)) return std::nullopt;
    PowerRequest request;
    request.id = id;
    if (const char* epoch = StringMember(root.get(), "epoch")) {
        // Text without leading digits reads as 0, and "12ab" as 12; a bad epoch does not refuse
        // the request.
        request.epoch = std::strtoll(epoch, nullptr, 10);
    }
    if (const char* address = StringMember(root.get(), "address")) request.address = address;
    // A missing command gives -1 too, not the struct's default of 0, so it cannot be taken for a
    // command 0 that was sent.
    request.command = IntMember(root.get(), "command").value_or(-1);
    if (const char* credential = StringMember(root.get(), "credential")) {
        request.credential = credential;
    }
    return request;
}

std::string BuildPowerAnswer(const PowerAnswer& answer) {
    JsonPtr root(cJSON_CreateObject());
    if (!root) return {};
    cJSON_AddStringToObject(root.get(), "action", kPowerAnswerAction);
    cJSON_AddStringToObject(root.get(), "id", answer.id.c_str());
    cJSON_AddNumberToObject(root.get(), "status", answer.status);
    if (!answer.power.empty()) cJSON_AddStringToObject(root.get(), "power", answer.power.c_str());
    return Print(root.get());
}

std::optional<PowerAnswer> ReadPowerAnswer(std::string_view plaintext) {
    const JsonPtr root = Parse(plaintext);
    if (!root || !HasAction(root.get(), kPowerAnswerAction)) return std::nullopt;
    const char* id = StringMember(root.get(), "id");
    const std::optional<int> status = IntMember(root.get(), "status");
    // Unlike the command of a request, the status has no fallback: without it the whole answer is
    // refused. A missing power member merely leaves that field empty.
    if (!UsableId(id) || !status) return std::nullopt;
    PowerAnswer answer;
    answer.id = id;
    answer.status = *status;
    if (const char* power = StringMember(root.get(), "power")) answer.power = power;
    return answer;
}

// Does not look at the id, so a message may show its action here and still be refused by the
// matching reader.
std::string ReadMessageAction(std::string_view plaintext) {
    const JsonPtr root = Parse(plaintext);
    if (!root) return {};
    const char* action = StringMember(root.get(), "action");
    return action != nullptr ? action : std::string();
}

}  // namespace zelvar
