/*
 * Keeps a semicolon behind the tag being typed at the end of a line edit.
 */
#include "ui/dialogs/TagFieldRule.h"

#include <QLineEdit>

namespace zelvar {

void ApplyTagFieldRule(QLineEdit* field) {
    if (field == nullptr) {
        return;
    }
    const QString text = field->text();
    const bool selected = field->hasSelectedText();
    const qsizetype start = selected ? field->selectionStart() : field->cursorPosition();
    const qsizetype end = selected ? field->selectionEnd() : field->cursorPosition();
    if (text.isEmpty() || end != text.size()) {
        return;
    }
    // setText moves the caret to the end and drops the selection, so both are restored below.
    // "abc" with the caret at 3 becomes "abc;" with the caret still at 3; typing "d" then gives
    // "abcd;" with the caret at 4 of 5, and nothing is added.
    field->setText(text + u';');
    if (selected) {
        field->setSelection(static_cast<int>(start), static_cast<int>(end - start));
    } else {
        field->setCursorPosition(static_cast<int>(end));
    }
}

}  // namespace zelvar
