/*
 * Converts dialog template measurements to pixels in integer arithmetic with a single rounding
 * rule, and finds a template's controls by id.
 */
#include "ui/widgets/DialogUnits.h"

namespace zelvar {

namespace {
constexpr int kBaseX = 8;
constexpr int kBaseY = 17;

// MulDiv-style rounding to nearest, halves away from zero.
int Scale(int value, int base, int divisor) {
    // Widened so that the multiplication cannot overflow an int. Division truncates towards zero,
    // so the half takes the product's sign: -4 vertical units give (-68 - 4) / 8 = -9.
    const long long product = static_cast<long long>(value) * base;
    const long long half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}
}  // namespace

int DluToPixelsX(int dlu) { return Scale(dlu, kBaseX, 4); }

int DluToPixelsY(int dlu) { return Scale(dlu, kBaseY, 8); }

QRect ControlRect(const ControlTemplate& control) {
    return {DluToPixelsX(control.x), DluToPixelsY(control.y), DluToPixelsX(control.cx),
            DluToPixelsY(control.cy)};
}

QSize DialogClientSize(const DialogTemplate& dialog) {
    return {DluToPixelsX(dialog.cx), DluToPixelsY(dialog.cy)};
}

const ControlTemplate* FindTemplateControl(const DialogTemplate& dialog, int id) {
    // If an id occurs twice, the first control in template order wins.
    for (const ControlTemplate& control : dialog.controls)
        if (control.id == id) return &control;
    return nullptr;
}

}  // namespace zelvar
