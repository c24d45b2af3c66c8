#pragma once

#include <QString>

namespace zelvar {

// The IP field's filter: the character just before the caret (a surrogate pair counts as one) is
// examined; unless it is an ASCII digit or ".", every occurrence of it is removed from the text.
// Returns the text unchanged when there is nothing to remove.
QString FilterIpAddressText(const QString& text, qsizetype caret);

// True only for a dotted-decimal IPv4 address of four decimal parts, each 0 to 255, with nothing
// before or after it (the strict reading of inet_pton).
bool IsValidIpAddress(const QString& text);

}  // namespace zelvar
