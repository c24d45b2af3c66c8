#pragma once

#include <QRect>
#include <QSize>

#include "res/DialogTemplate.h"

namespace zelvar {

// Dialog units to pixels with fixed base units of 8 x 17 pixels, rounded to nearest:
// x = dlu * 8 / 4, y = dlu * 17 / 8 (so 7,59 becomes 14,125). Position and size are converted
// each on its own.
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);
QRect ControlRect(const ControlTemplate& control);
QSize DialogClientSize(const DialogTemplate& dialog);
// The control of that id in the template, or null.
const ControlTemplate* FindTemplateControl(const DialogTemplate& dialog, int id);

}  // namespace zelvar
