#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace zelvar::test {

// Counts the modal dialogs (all, or those that match) that come up while it lives and closes each
// at once, so that a dialog that should not have opened cannot leave the test waiting.
class UnexpectedDialogs {
public:
    explicit UnexpectedDialogs(std::function<bool(QDialog*)> matches = {}) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, matches] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog != nullptr && dialog->isVisible() && (!matches || matches(dialog))) {
                ++m_count;
                dialog->done(-1);
            }
        });
        m_timer.start(0);
    }
    int Count() const { return m_count; }

private:
    QTimer m_timer;
    int m_count = 0;
};

}  // namespace zelvar::test
