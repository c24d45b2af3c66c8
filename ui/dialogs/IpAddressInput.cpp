#include "ui/dialogs/IpAddressInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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
    return QString(text).remove(examined);
}

bool IsValidIpAddress(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // inet_pton stops at a NUL; a text with one inside is no address.
    if (bytes.contains('\0')) {
        return false;
    }
    in_addr address{};
    return inet_pton(AF_INET, bytes.constData(), &address) == 1;
}

}  // namespace zelvar
