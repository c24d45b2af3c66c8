#pragma once

#include <QString>
#include <QTest>
#include <QWidget>

#include "tests/support/ModalDriver.h"
#include "ui/dialogs/DialogResult.h"

// What the tests of how a dialog ends share.
namespace zelvar::test {

// The columns "how" (the way the dialog is ended) and "expected" (what DoModal() gives), with
// the rows every dialog has: Esc and the close box cancel it.
inline void AddEndingColumnsAndCancelRows() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("Esc") << QStringLiteral("esc") << IDCANCEL;
    QTest::newRow("close box") << QStringLiteral("close") << IDCANCEL;
}

// Ends the dialog a way every dialog has: "enter" (Return to the widget with the focus), "esc" or
// "close" (the close box). Another name fails the test, so a misspelt way cannot pass unnoticed.
inline void EndDialog(QWidget* dialog, const QString& how) {
    if (how == u"enter") {
        PressKey(dialog, Qt::Key_Return);
    } else if (how == u"esc") {
        PressKey(dialog, Qt::Key_Escape);
    } else if (how == u"close") {
        dialog->close();
    } else {
        QFAIL(qPrintable(QStringLiteral("no dialog ending called ") + how));
    }
}

}  // namespace zelvar::test
