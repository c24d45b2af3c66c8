/*
 * Checks and normalises device fields as plain text, touching no cache: callers validate an
 * address, build a record, or extend a tag list in which each tag ends with a semicolon.
 */
#include "devices/DeviceEditRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

#include "common/Utf.h"

namespace zelvar {

bool IsValidIpAddress(std::u16string_view text) {
    const std::string bytes = ToUtf8(text);
    // inet_pton stops at a NUL; a text with one inside is no address.
    if (bytes.find('\0') != std::string::npos) {
        return false;
    }
    // Only a full dotted IPv4 address returns 1; "10.1", an empty text and IPv6 give 0.
    in_addr address{};
    return inet_pton(AF_INET, bytes.c_str(), &address) == 1;
}

bool IsImageVersion2Choice(std::u16string_view imageVersion) {
    return imageVersion.size() == 2 && (imageVersion[0] == u'v' || imageVersion[0] == u'V') &&
           imageVersion[1] == u'2';
}

// Nothing is validated here, so a bad address is stored as given.
DeviceInfo MakeHandAddedDevice(std::u16string sn, std::u16string ip, std::u16string tags,
                               std::u16string_view imageVersion) {
    DeviceInfo device;
    device.sn = std::move(sn);
    device.ip = std::move(ip);
    device.tags = std::move(tags);
    if (IsImageVersion2Choice(imageVersion)) {
        device.agentVersion.assign(1, u' ');  // one blank marks a hand-added v2 device
    }
    return device;
}

std::u16string CompleteTagText(std::u16string text) {
    if (!text.empty() && text.back() != u';') {
        text.push_back(u';');
    }
    return text;
}

// The inner call closes an unterminated list first: "a" plus "b" gives "a;b;", while an empty tag
// adds nothing further.
std::u16string AppendTag(const std::u16string& tags, const std::u16string& tag) {
    return CompleteTagText(CompleteTagText(tags) + tag);
}

}  // namespace zelvar
