/*
 * Drives dialogs that block their caller: a polling timer, set up before the dialog opens, fires
 * inside the dialog's own event loop and acts on it there. The key helpers then send input to the
 * focused widget or to a given one.
 */
#include "tests/support/ModalDriver.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

namespace zelvar::test {

void WhenModal(const std::function<bool(QDialog*)>& matches,
               const std::function<void(QDialog*)>& action) {
    // Lives on the heap because the function returns before the dialog is up; if no dialog ever
    // matches, it goes on polling.
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, matches, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || !matches(dialog)) {
            return;
        }
        // Stopped before the action, which may run an event loop of its own and would otherwise be
        // entered again.
        timer->stop();
        timer->deleteLater();
        // Becomes null if the action destroys the dialog, so the check afterwards does not touch a
        // dead object.
        QPointer<QDialog> guard(dialog);
        action(dialog);
        if (QTest::currentTestFailed() && guard != nullptr && guard->isVisible()) {
            guard->done(-1);
        }
    });
    timer->start();
}

QWidget* FocusTarget(QWidget* dialog) {
    QWidget* focus = dialog->focusWidget();
    return focus != nullptr ? focus : dialog;
}

void PressKey(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(FocusTarget(dialog), key, modifiers);
}

void TypeText(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(target, static_cast<char>(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace zelvar::test
