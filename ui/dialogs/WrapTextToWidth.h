#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zelvar {

// Breaks text into lines that fit the control's width, measured in the control's font. A line
// ends where the next character would no longer fit: at the line's last blank when it has one and
// does not end in one (that blank is dropped), else right there. Lines are joined by LF followed by
// CR. A character wider than the control on its own still makes a line, so every text wraps to an
// end.
QString WrapTextToWidth(const QString& text, const QWidget* control);

// Shows a result of WrapTextToWidth in a label. Qt lays out LF alone as the line break and would
// draw the CR as a blank, so the CR of each LF CR pair is left out on screen.
void SetWrappedText(QLabel* label, const QString& wrappedText);

}  // namespace zelvar
