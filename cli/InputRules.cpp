/*
 * Screens values typed on the command line before they become device fields. Every check returns
 * the reason for a refusal as text, and an empty string means the value passed. The tests run in a
 * fixed order and stop at the first problem, so a value with two faults reports the earlier one.
 */
#include "cli/InputRules.h"

#include <array>

#include "devices/DeviceEditRules.h"

namespace zelvar::cli {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
           c == u'\u00A0' || c == u'\u3000';
}

bool HasNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

// The four parts of an address IsValidIpAddress accepted.
std::array<int, 4> Parts(std::u16string_view ip) {
    std::array<int, 4> parts{};
    std::size_t part = 0;
    for (const char16_t c : ip) {
        if (c == u'.') {
            ++part;
        } else if (part < parts.size()) {
            parts[part] = parts[part] * 10 + (c - u'0');
        }
    }
    return parts;
}

}  // namespace

std::string SerialProblem(std::u16string_view sn) {
    if (sn.empty()) {
        return "no serial";
    }
    if (HasNul(sn)) {
        return "the serial holds a NUL character";
    }
    // front() and back() need a non-empty text, which the first test guarantees.
    if (IsBlank(sn.front()) || IsBlank(sn.back())) {
        return "the serial starts or ends with a blank";
    }
    if (sn.size() > kSerialLengthLimit) {
        return "the serial is " + std::to_string(sn.size()) + " characters long, more than " +
               std::to_string(kSerialLengthLimit);
    }
    return "";
}

std::string DeviceAddressProblem(std::u16string_view ip) {
    if (!IsValidIpAddress(ip)) {
        return "the address is no dotted-decimal IPv4 address";
    }
    const std::array<int, 4> parts = Parts(ip);
    if (parts == std::array<int, 4>{0, 0, 0, 0}) {
        return "the address 0.0.0.0 names no device";
    }
    if (parts == std::array<int, 4>{255, 255, 255, 255}) {
        return "the address 255.255.255.255 is the broadcast address";
    }
    if (parts[0] >= 224 && parts[0] <= 239) {
        return "the address is a multicast address";
    }
    return "";
}

std::string TagTextProblem(std::u16string_view tags) {
    if (HasNul(tags)) {
        return "the tags hold a NUL character";
    }
    // One closing ";" is not counted, so "a;b;" counts as 3, although the message gives the full
    // size.
    const std::size_t typed = tags.size() - (tags.ends_with(u';') ? 1 : 0);
    if (typed > kTagTypingLimit) {
        return "the tag text is " + std::to_string(tags.size()) + " characters long, more than " +
               std::to_string(kTagTypingLimit);
    }
    return "";
}

std::string TextFieldProblem(std::string_view field, std::u16string_view text) {
    return HasNul(text) ? "the " + std::string(field) + " holds a NUL character" : "";
}

}  // namespace zelvar::cli
