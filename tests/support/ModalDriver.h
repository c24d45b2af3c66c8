#pragma once

#include <QApplication>
#include <QDialog>
#include <QString>
#include <functional>

namespace zelvar::test {

// Runs action on the active modal dialog as soon as one that matches is up, from the event loop
// that the modal dialog runs. If the test has failed by the time the action returns and the
// dialog is still open, the dialog is closed, so a failed check cannot leave the test waiting.
void WhenModal(const std::function<bool(QDialog*)>& matches,
               const std::function<void(QDialog*)>& action);

template <typename T>
void WhenModal(const std::function<void(T*)>& action) {
    WhenModal([](QDialog* dialog) { return qobject_cast<T*>(dialog) != nullptr; },
              [action](QDialog* dialog) { action(qobject_cast<T*>(dialog)); });
}

// Sends a key click to the widget that has the focus in the dialog (the dialog itself when none).
void PressKey(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The widget that has the focus in the dialog, or the dialog itself.
QWidget* FocusTarget(QWidget* dialog);

// Types text into a widget, one key press per character; characters beyond ASCII arrive as key
// presses that carry them as their text.
void TypeText(QWidget* target, const QString& text);

}  // namespace zelvar::test
