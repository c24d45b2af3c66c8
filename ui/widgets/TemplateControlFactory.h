#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <vector>

#include "res/DialogTemplate.h"

class QKeyEvent;

namespace zelvar {

// Builds the controls of a dialog template, for the main window and every dialog alike: each
// control at its converted template place, carrying its id, with one font rule and one Enter-key
// rule. UI thread only.
class TemplateControlFactory {
public:
    // Builds the widget of a control itself, or returns null to leave it to the factory.
    using Override = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;

    // The template's typeface when the machine has it, else the application's; the template's
    // point size either way, since the texts were fitted to it.
    static QFont Font(const DialogTemplate& dialogTemplate);

    // The standard widget of a control kind, not yet placed.
    static QWidget* Create(const ControlTemplate& control, QWidget* parent);

    // Creates every control of the template in `window`, in template order, placed and with its
    // id and object name; controls with a tab stop follow each other in tab order. Returns the
    // tab stops.
    static std::vector<QWidget*> CreateAll(const DialogTemplate& dialogTemplate, QWidget& window,
                                           const Override& override = {});

    // The Enter key of a window without a default button: on a focused push button it presses
    // it (a disabled one does nothing); anywhere else it runs `onOk`. True when `event` was Enter.
    // `heldFocus` stands for the focused widget while the window has none (a disabled control
    // that keeps the focus).
    static bool HandleEnter(QWidget& window, QKeyEvent& event, const std::function<void()>& onOk,
                            QWidget* heldFocus = nullptr);
};

}  // namespace zelvar
