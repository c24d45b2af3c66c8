/*
 * Opens the dialog that lists devices on which a power action failed, checks rows in it, ends it
 * and looks at what it leaves in deviceList. That member is both input and output: it fills the
 * rows, and Try Again replaces it with the serial numbers of the checked ones, while the other
 * endings tested leave it alone. The helpers tick rows with the keyboard and the header box with
 * the mouse, as a user would. One test covers the texts, which are built from actionCaption and
 * wrapped to the label's width.
 */
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/DialogTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CFailDeviceListDlg.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/widgets/CCheckListCtrl.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

using DeviceList = std::vector<std::u16string>;

CCheckListCtrl* List(const CFailDeviceListDlg* dlg) {
    return dlg->Control<CCheckListCtrl>(IDC_FAIL_LIST);
}

// Checks a row the way the user does from the keyboard: make it current, press Space.
void CheckRow(CFailDeviceListDlg* dlg, int row) {
    CCheckListCtrl* list = List(dlg);
    list->setFocus();
    // Space acts on the current row, so the row has to be made current before the key is sent.
    list->setCurrentIndex(list->model()->index(row, 0));
    QTest::keyClick(list, Qt::Key_Space);
}

void ClickHeaderBox(CFailDeviceListDlg* dlg) {
    QHeaderView* header = List(dlg)->horizontalHeader();
    // The point is 8 pixels inside the first section, where the check-all box is expected.
    // sectionViewportPosition allows for scrolling, so it fits the viewport coordinates used
    // below.
    const QPoint inFirstSection(header->sectionViewportPosition(0) + 8, header->height() / 2);
    // A header is a scroll area, and its mouse events arrive at the viewport, not at the header
    // itself.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inFirstSection);
}

// Keeps order and duplicates, so comparing two results compares the device lists exactly.
QStringList ToQStringList(const DeviceList& list) {
    QStringList out;
    for (const auto& item : list) {
        out.append(QString::fromStdU16String(item));
    }
    return out;
}

}  // namespace

class FailDeviceListDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void captionAndExplanation_data();
    void captionAndExplanation();
    void listsTheDevicesUncheckedAndReadsThemBack();
    void results_data();
    void results();
};

void FailDeviceListDlgTest::captionAndExplanation_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("verb");
    // The caption gives the verb with "P" changed to "p"; the other letters keep their case.
    QTest::newRow("off") << u"Power OFF"_s << u"power OFF"_s;
    QTest::newRow("reset") << u"Power reset"_s << u"power reset"_s;
    QTest::newRow("switch") << u"Power switch"_s << u"power switch"_s;
    // Shows that every "P" is changed, not just the first: "UP" becomes "Up".
    QTest::newRow("every P") << u"Power UP"_s << u"power Up"_s;
}

void FailDeviceListDlgTest::captionAndExplanation() {
    QFETCH(QString, caption);
    QFETCH(QString, verb);
    // A single arg() call fills both places, because it replaces every occurrence of the
    // lowest-numbered marker.
    const QString explanation =
        u"These are the selected devices failed to %1, you can select the devices and try to %1 "
        u"again."_s.arg(verb);
    CFailDeviceListDlg dlg;
    dlg.actionCaption = caption.toStdU16String();
    dlg.deviceList = {u"A1"};
    WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* d) {
        QCOMPARE(d->windowTitle(), caption);
        QCOMPARE(d->Control<QPushButton>(IDC_FAIL_TRY_AGAIN)->text(), u"&Try Again"_s);
        QCOMPARE(d->Control<QPushButton>(IDC_FAIL_CANCEL)->text(), u"&Cancel"_s);
        auto* label = d->Control<QLabel>(IDC_FAIL_EXPLANATION);
        const QStringList lines = label->text().split(u'\n');
        QVERIFY(lines.size() > 1);  // far wider than the label
        const QFontMetrics metrics(label->font());
        for (const QString& line : lines) {
            // Measured with the label's own font, so the check holds whichever font is in use.
            QVERIFY2(metrics.horizontalAdvance(line) <= label->width(), qPrintable(line));
            QVERIFY(!line.contains(u'\r'));
        }
        // Only the blanks at the breaks are gone.
        QCOMPARE(lines.join(QString()).remove(u' '), QString(explanation).remove(u' '));
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void FailDeviceListDlgTest::listsTheDevicesUncheckedAndReadsThemBack() {
    CFailDeviceListDlg dlg;
    dlg.actionCaption = u"Power OFF";
    // "b#3" has a "#" of its own. The row shows "#b#3", and reading it back may drop only the one
    // that was added in front.
    dlg.deviceList = {u"A1", u"A2", u"b#3"};
    WhenModal<CFailDeviceListDlg>([](CFailDeviceListDlg* d) {
        CCheckListCtrl* list = List(d);
        QCOMPARE(d->focusWidget(), list);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), u"DEVICES"_s);
        QCOMPARE(list->columnWidth(0), CFailDeviceListDlg::kDevicesColumnWidth);
        QVERIFY(list->IsCheckHeaderInitialised());
        // The header box starts unchecked, in step with the rows.
        QVERIFY(!list->GetHeaderCheck());
        QCOMPARE(list->GetItemCount(), 3);
        QCOMPARE(list->GetItemText(0, 0), u"#A1"_s);
        QCOMPARE(list->GetItemText(1, 0), u"#A2"_s);
        QCOMPARE(list->GetItemText(2, 0), u"#b#3"_s);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!list->GetCheck(row));
        }
        // A row gives back the serial number it was made from, "#" and all, so that the retry
        // finds the device in the job.
        CheckRow(d, 2);
        QTest::mouseClick(d->Control<QPushButton>(IDC_FAIL_TRY_AGAIN), Qt::LeftButton);
    });
    QCOMPARE(dlg.DoModal(), IDOK);
    // Three devices went in and only the checked one comes back.
    QCOMPARE(ToQStringList(dlg.deviceList), QStringList{u"b#3"_s});
}

// `checks`: rows checked with Space, or -1 for the header's check-all box; `how` ends the dialog.
void FailDeviceListDlgTest::results_data() {
    QTest::addColumn<QList<int>>("checks");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("deviceList");
    const QStringList all{u"A1"_s, u"A2"_s};
    QTest::newRow("Try Again, second checked")
        << QList<int>{1} << u"try"_s << IDOK << QStringList{u"A2"_s};
    QTest::newRow("Try Again, both checked") << QList<int>{0, 1} << u"try"_s << IDOK << all;
    QTest::newRow("Try Again, checked with the header box")
        << QList<int>{-1} << u"try"_s << IDOK << all;
    // The first click checks both rows and the second clears them again, so IDOK can come with an
    // empty list.
    QTest::newRow("Try Again, header box twice")
        << QList<int>{-1, -1} << u"try"_s << IDOK << QStringList();
    QTest::newRow("Try Again, nothing checked")
        << QList<int>{} << u"try"_s << IDOK << QStringList();
    // Return on the focused button does the same as a click: the list shrinks to the checked rows.
    QTest::newRow("Enter on Try Again")
        << QList<int>{0} << u"enter-try"_s << IDOK << QStringList{u"A1"_s};
    // Only the second row is checked, yet both devices come back. IDOK alone therefore does not
    // tell a caller that the list was reduced to the checked rows.
    QTest::newRow("Enter in the list keeps the caller's list")
        << QList<int>{1} << u"enter"_s << IDOK << all;
    // The Cancel button ends with 0, and Esc and the close box with IDCANCEL; in each case the
    // check marks are dropped and the caller's list stays.
    QTest::newRow("Cancel") << QList<int>{1} << u"cancel"_s << 0 << all;
    QTest::newRow("Enter on Cancel") << QList<int>{1} << u"enter-cancel"_s << 0 << all;
    QTest::newRow("Esc") << QList<int>{1} << u"esc"_s << IDCANCEL << all;
    QTest::newRow("close box") << QList<int>{1} << u"close"_s << IDCANCEL << all;
}

void FailDeviceListDlgTest::results() {
    QFETCH(QList<int>, checks);
    QFETCH(QString, how);
    QFETCH(int, expected);
    QFETCH(QStringList, deviceList);
    CFailDeviceListDlg dlg;
    dlg.actionCaption = u"Power OFF";
    dlg.deviceList = {u"A1", u"A2"};
    WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* d) {
        // Rows are checked before any ending is tried, in the order given, which matters for the
        // two header clicks.
        for (const int row : checks) {
            if (row < 0) {
                ClickHeaderBox(d);
            } else {
                CheckRow(d, row);
            }
        }
        auto* tryAgain = d->Control<QPushButton>(IDC_FAIL_TRY_AGAIN);
        auto* cancel = d->Control<QPushButton>(IDC_FAIL_CANCEL);
        if (how == u"try") {
            QTest::mouseClick(tryAgain, Qt::LeftButton);
        } else if (how == u"enter-try") {
            // CheckRow leaves the focus in the list. Without this line Return would go there and
            // the full list would come back.
            tryAgain->setFocus();
            PressKey(d, Qt::Key_Return);
        } else if (how == u"enter") {
            List(d)->setFocus();
            PressKey(d, Qt::Key_Return);
        } else if (how == u"cancel") {
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else if (how == u"enter-cancel") {
            cancel->setFocus();
            PressKey(d, Qt::Key_Return);
        } else {
            // Takes "esc" and "close", the endings that need none of this dialog's own controls.
            EndDialog(d, how);
        }
    });
    QCOMPARE(dlg.DoModal(), expected);
    // Compared after the cancelling endings too, where both devices must still be there.
    QCOMPARE(ToQStringList(dlg.deviceList), deviceList);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::FailDeviceListDlgTest)
#include "fail_device_list_dlg_test.moc"
