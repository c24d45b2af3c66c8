// The failed-devices dialog's row tooltips: each device's address and why it failed, as plain
// text, without changing anything else the dialog shows.

#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include "power/PowerResult.h"
#include "res/dialogs/DialogResourceIds.h"
#include "tests/support/ModalDriver.h"
#include "ui/dialogs/CFailDeviceListDlg.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/widgets/CCheckListCtrl.h"

using namespace Qt::StringLiterals;

namespace zelvar::test {

namespace {

// What the user reads in a tooltip: the rich text rendered back to plain text.
QString Shown(const QString& tip) {
    QTextDocument document;
    // Parsing turns escaped angle brackets back into visible ones, while a real tag would vanish
    // from the result, so comparing this text also shows that the tip was escaped.
    document.setHtml(tip);
    return document.toPlainText();
}

// The defaults leave status and error empty, so a case names only what its reason needs.
PowerResult Failed(PowerReason reason, const std::u16string& ip, std::optional<int> status = {},
                   const std::u16string& error = {}) {
    PowerResult result;
    result.reason = reason;
    result.ip = ip;
    result.status = status;
    result.error = error;
    return result;
}

}  // namespace

class FailDeviceTipsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachRowShowsItsAddressAndReasonAsPlainText();
    void theListShowsTheTipOnHover();
};

void FailDeviceTipsTest::eachRowShowsItsAddressAndReasonAsPlainText() {
    struct Case {
        const char16_t* sn;
        PowerResult result;
        QString shown;  // empty: no tooltip
    };
    // Has to be long enough to pass the limit: with its address line and sentence the A7 text is 9
    // + 31 + 500 = 540 characters. The expected text is cut from the plain text, so the limit
    // counts what is read, and the dots come on top of it.
    const QString longError(500, u'e');
    // A3 shows its status in the text while A2 does not. A6 has no address, so its text starts
    // without a line break.
    const std::vector<Case> cases = {
        {u"A1", Failed(PowerReason::NoAnswer, u"127.0.0.5"), u"127.0.0.5\nNo answer within 3 s"_s},
        {u"A2", Failed(PowerReason::Rejected, u"127.0.0.6", 1),
         u"127.0.0.6\nThe device refused the credential (check the image version)"_s},
        {u"A3", Failed(PowerReason::DeviceError, u"127.0.0.7", 3),
         u"127.0.0.7\nThe device reported an error (status 3)"_s},
        {u"A4", Failed(PowerReason::BadAnswer, u"127.0.0.8"),
         u"127.0.0.8\nThe device sent an answer that could not be read"_s},
        // Markup from a device or the system is shown as it is, never interpreted.
        {u"A5", Failed(PowerReason::SendFailed, u"<b>1.2.3.4</b>", {}, u"<a href='x'>&amp;</a>"),
         u"<b>1.2.3.4</b>\nThe request could not be sent: <a href='x'>&amp;</a>"_s},
        {u"A6", Failed(PowerReason::UnknownDevice, u""), u"The device is no longer known"_s},
        {u"A7", Failed(PowerReason::SendFailed, u"10.0.0.1", {}, longError.toStdU16String()),
         (u"10.0.0.1\nThe request could not be sent: "_s + longError)
                 .left(CFailDeviceListDlg::kTipLimit) +
             u"..."_s},
        {u"A8", Failed(PowerReason::NoAnswer, u""), QString()},  // no tip given for it
    };
    CFailDeviceListDlg dlg;
    dlg.actionCaption = u"Power OFF";
    for (const Case& c : cases) {
        dlg.deviceList.push_back(c.sn);
        // A8 is listed but gets no entry here, which covers a row that has no tip.
        if (!c.shown.isEmpty()) dlg.deviceTips[c.sn] = PowerResultSummary(c.result);
    }
    // DoModal blocks until the dialog closes, so the checks are handed over before it is called
    // and run while the dialog is open.
    WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* d) {
        CCheckListCtrl* list = d->Control<CCheckListCtrl>(IDC_FAIL_LIST);
        QCOMPARE(list->GetItemCount(), static_cast<int>(cases.size()));
        for (int row = 0; row < static_cast<int>(cases.size()); ++row) {
            const Case& c = cases[static_cast<std::size_t>(row)];
            QCOMPARE(list->GetItemText(row, 0), u"#"_s + QString::fromStdU16String(c.sn));
            const QString tip = d->ToolTipAt(row);
            if (c.shown.isEmpty()) {
                QVERIFY(tip.isEmpty());
                continue;
            }
            // QToolTip decides in the same way; a tip taken for plain text would show its escapes
            // literally.
            QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
            QCOMPARE(Shown(tip), c.shown);
        }
        // One before the first row and one past the last: both have to give an empty tip.
        QVERIFY(d->ToolTipAt(-1).isEmpty());
        QVERIFY(d->ToolTipAt(static_cast<int>(cases.size())).isEmpty());
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
}

void FailDeviceTipsTest::theListShowsTheTipOnHover() {
    CFailDeviceListDlg dlg;
    dlg.actionCaption = u"Power reset";
    dlg.deviceList = {u"A1", u"A2"};
    dlg.deviceTips[u"A2"] = PowerResultSummary(Failed(PowerReason::BadAnswer, u"127.0.0.9"));
    // Filled while the dialog is open and compared after it has closed.
    QString shownOverA2;
    WhenModal<CFailDeviceListDlg>([&](CFailDeviceListDlg* d) {
        CCheckListCtrl* list = d->Control<CCheckListCtrl>(IDC_FAIL_LIST);
        QWidget* viewport = list->viewport();
        const auto hover = [&](int row) {
            // visualRect gives viewport coordinates, so the event is sent to the viewport and not
            // to the list itself.
            const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
            QHelpEvent event(QEvent::ToolTip, at, viewport->mapToGlobal(at));
            QCoreApplication::sendEvent(viewport, &event);
        };
        hover(1);
        // QToolTip::text() is empty when no tip is showing, so it is read before Escape closes the
        // dialog.
        shownOverA2 = QToolTip::text();
        PressKey(d, Qt::Key_Escape);
    });
    QCOMPARE(dlg.DoModal(), IDCANCEL);
    QCOMPARE(Shown(shownOverA2), u"127.0.0.9\nThe device sent an answer that could not be read"_s);
}

}  // namespace zelvar::test

QTEST_MAIN(zelvar::test::FailDeviceTipsTest)
#include "fail_device_tips_test.moc"
