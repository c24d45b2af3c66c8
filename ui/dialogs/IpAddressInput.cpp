/*
 * Filters and checks the text of an address field, leaving the validity rule itself to the device
 * code.
 */
#include "ui/dialogs/IpAddressInput.h"

#include <string_view>

#include "devices/DeviceEditRules.h"

namespace zelvar {

namespace {

bool IsIpCharacter(QStringView character) {
    if (character.size() != 1) {
        return false;
    }
    const char16_t c = character.at(0).unicode();
    return (c >= u'0' && c <= u'9') || c == u'.';
}

}  // namespace

QString FilterIpAddressText(const QString& text, qsizetype caret) {
    if (caret <= 0 || caret > text.size()) {
        return text;
    }
    qsizetype start = caret - 1;
    if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate()) {
        --start;
    }
    const QString examined = text.mid(start, caret - start);
    if (IsIpCharacter(examined)) {
        return text;
    }
    // Removes every occurrence, not just the typed one: "1x2x" with the caret at 2 becomes "12".
    return QString(text).remove(examined);
}

bool IsValidIpAddress(const QString& text) {
    // The view points into a temporary string, which lives until the call has returned.
    return IsValidIpAddress(std::u16string_view(text.toStdU16String()));
}

}  // namespace zelvar
