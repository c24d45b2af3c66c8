#pragma once

#include <QString>

namespace zelvar {

// The IP field's filter: the character just before the caret (a surrogate pair counts as one) is
// examined; unless it is an ASCII digit or ".", every occurrence of it is removed from the text.
// Returns the text unchanged when there is nothing to remove.
QString FilterIpAddressText(const QString& text, qsizetype caret);

// The core's address rule (devices/DeviceEditRules.h) for a field's text.
bool IsValidIpAddress(const QString& text);

}  // namespace zelvar
