/*
 * Formats a string-table text into a label ending in a colon.
 */
#include "ui/dialogs/FieldLabel.h"

#include "common/TextFormat.h"
#include "res/StringTable.h"

namespace zelvar {

std::u16string FieldLabel(int stringId) { return FormatText(u"%s:", {LoadResString(stringId)}); }

}  // namespace zelvar
