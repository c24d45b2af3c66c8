/*
 * Opens the delete confirmation for a device name and a mode, and checks its caption, question,
 * button texts and result codes. The name goes into the caption and the mode picks the question.
 * Both are constructor arguments, fixed before the dialog opens. The lambda given to WhenModal
 * reads the open dialog and then ends it, which lets DoModal return the code to compare.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CDeleteDeviceDlg.h"
#include "ui/dialogs/DialogResult.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

class DeleteDeviceDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void results_data();
    void results();
};

void DeleteDeviceDlgTest::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("question");
    // The mode is cast because the column was declared as int, and Qt Test requires the streamed
    // type to match its column.
    QTest::newRow("delete") << u"SN0042"_s << int(CDeleteDeviceDlg::kModeDelete)
                            << u"Delete Device - SN0042"_s
                            << u"Are you sure you want to delete the deivces?"_s;
    // Only the question changes with the mode; the caption begins with "Delete Device - " in both.
    QTest::newRow("update") << u"SN0042"_s << int(CDeleteDeviceDlg::kModeUpdate)
                            << u"Delete Device - SN0042"_s
                            << u"Are you sure you want to update the deivce?"_s;
    // The name is text, never a format: "%s" in it stays as it is.
    QTest::newRow("name with a percent sign")
        << u"A%sB"_s << int(CDeleteDeviceDlg::kModeDelete) << u"Delete Device - A%sB"_s
        << u"Are you sure you want to delete the deivces?"_s;
}

void DeleteDeviceDlgTest::texts() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QString, caption);
    QFETCH(QString, question);
    CDeleteDeviceDlg dlg(name.toStdU16String(), mode);
    WhenModal<CDeleteDeviceDlg>([&](CDeleteDeviceDlg* d) {
        QCOMPARE(d->windowTitle(), caption);
        QCOMPARE(d->Control<QLabel>(IDC_DELETE_QUESTION)->text(), question);
        QCOMPARE(d->Control<QPushButton>(IDC_DELETE_YES)->text(), u"&Yes"_s);
        QCOMPARE(d->Control<QPushButton>(IDC_DELETE_NO)->text(), u"&No"_s);
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void DeleteDeviceDlgTest::results_data() {
    AddEndingColumnsAndCancelRows();
    QTest::newRow("Enter on opening (Yes has the focus)") << u"enter"_s << IDOK;
    // The No button ends with 0, not with the IDCANCEL that Escape gives in texts().
    QTest::newRow("Tab to No, Enter") << u"tab-enter"_s << 0;
    QTest::newRow("Yes") << u"yes"_s << IDOK;
    QTest::newRow("No") << u"no"_s << 0;
}

void DeleteDeviceDlgTest::results() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    CDeleteDeviceDlg dlg(u"SN1", CDeleteDeviceDlg::kModeDelete);
    WhenModal<CDeleteDeviceDlg>([how](CDeleteDeviceDlg* d) {
        auto* yes = d->Control<QPushButton>(IDC_DELETE_YES);
        auto* no = d->Control<QPushButton>(IDC_DELETE_NO);
        QCOMPARE(d->focusWidget(), yes);
        // With no default button, Enter depends on the focus: IDOK on opening, when Yes has it,
        // and 0 after one Tab to No.
        QVERIFY(!yes->isDefault() && !no->isDefault());
        if (how == u"tab-enter") {
            PressKey(d, Qt::Key_Tab);
            QCOMPARE(d->focusWidget(), no);
            // Key_Enter with the keypad modifier is the key on the numeric pad; Qt reports the
            // main one as Key_Return.
            PressKey(d, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == u"yes") {
            QTest::mouseClick(yes, Qt::LeftButton);
        } else if (how == u"no") {
            QTest::mouseClick(no, Qt::LeftButton);
        } else {
            // Takes "enter" and the endings from the shared rows.
            EndDialog(d, how);
        }
    });
    QCOMPARE(dlg.DoModal(), expected);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::DeleteDeviceDlgTest)
#include "delete_device_dlg_test.moc"
