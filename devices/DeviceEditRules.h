#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "devices/DeviceInfo.h"

// The rules for devices entered by hand, shared by the window's dialogs and the command line so
// that both accept and store the same things.
namespace zelvar {

// What the Add Tags field lets the user type, in UTF-16 code units.
inline constexpr std::size_t kTagTypingLimit = 150;

// True only for a dotted-decimal IPv4 address of four decimal parts, each 0 to 255, with nothing
// before or after it (the strict reading of inet_pton).
bool IsValidIpAddress(std::u16string_view text);

// True when an image-version choice means v2: "v2" in any case; every other text means v1.
bool IsImageVersion2Choice(std::u16string_view imageVersion);

// The record Add Device stores: serial number, address and tags as given, an agent version of one
// blank for a v2 device (empty for v1), manufacturer, model and last activity empty.
DeviceInfo MakeHandAddedDevice(std::u16string sn, std::u16string ip, std::u16string tags,
                               std::u16string_view imageVersion);

// The tag text that the tags fields leave after a text was typed at their end: a non-empty text
// ends with the ";" that closes its last tag.
std::u16string CompleteTagText(std::u16string text);

// The tag text with one more tag after the existing ones, each closed with ";".
std::u16string AppendTag(const std::u16string& tags, const std::u16string& tag);

}  // namespace zelvar
