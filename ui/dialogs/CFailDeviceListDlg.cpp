/*
 * Shows the devices a power action failed on as checkable rows and hands the chosen ones back for
 * another attempt. The caller fills the public members first; OnInitDialog then builds the
 * wording, the single column and one row per serial number. From there the list control holds the
 * state: OnTryAgain reads the check boxes back and overwrites deviceList just before closing.
 * Tooltips go a separate way, from the event filter through ToolTipAt to deviceTips.
 */
#include "ui/dialogs/CFailDeviceListDlg.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>

#include "common/TextFormat.h"
#include "res/StringTable.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/dialogs/WrapTextToWidth.h"
#include "ui/widgets/CCheckListCtrl.h"

namespace zelvar {

namespace {

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CFailDeviceListDlg::CFailDeviceListDlg(QWidget* parent)
    : TemplateDialog(FailDeviceListTemplate(), parent),
      m_explanation(Control<QLabel>(IDC_FAIL_EXPLANATION)),
      m_list(Control<CCheckListCtrl>(IDC_FAIL_LIST)),
      m_tryAgainButton(Control<QPushButton>(IDC_FAIL_TRY_AGAIN)),
      m_cancelButton(Control<QPushButton>(IDC_FAIL_CANCEL)) {
    connect(m_tryAgainButton, &QPushButton::clicked, this, &CFailDeviceListDlg::OnTryAgain);
    connect(m_cancelButton, &QPushButton::clicked, this, &CFailDeviceListDlg::OnCancelButton);
    // Tooltip events of an item view arrive at its viewport, so the filter sits there and not on
    // the list itself.
    m_list->viewport()->installEventFilter(this);
}

QString CFailDeviceListDlg::ToolTipAt(int row) const {
    if (row < 0 || row >= m_list->GetItemCount()) {
        return {};
    }
    // The row shows "#" before the serial number while deviceTips is keyed by the bare one: "#A1"
    // has to become "A1" before the lookup.
    const QString serial = m_list->GetItemText(row, 0).remove(u'#');
    const auto tip = deviceTips.find(serial.toStdU16String());
    if (tip == deviceTips.end() || tip->second.empty()) {
        return {};
    }
    // The texts come from devices and the system: shown as plain text, however they look.
    QString text = ToQString(tip->second);
    // The cut comes before the escaping, so it counts characters the user sees and cannot split an
    // entity such as "&amp;". A text of 300 stays whole; one of 301 becomes 300 plus the dots.
    if (text.size() > kTipLimit) {
        text = text.left(kTipLimit) + QStringLiteral("...");
    }
    // Escaping must precede the line break replacement, or the inserted <br> tags would be escaped
    // too. The <qt> wrapper makes Qt treat the result as rich text.
    return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
           QStringLiteral("</qt>");
}

bool CFailDeviceListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Over empty space indexAt gives an invalid index whose row is -1, which ToolTipAt answers
        // with an empty text.
        const QString tip = ToolTipAt(m_list->indexAt(help->pos()).row());
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip, m_list->viewport());
        }
        return true;
    }
    return TemplateDialog::eventFilter(watched, event);
}

bool CFailDeviceListDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    setWindowTitle(ToQString(actionCaption));
    SetControlText(IDC_FAIL_TRY_AGAIN, LoadResString(IDS_TRY_AGAIN));
    SetControlText(IDC_FAIL_CANCEL, LoadResString(IDS_CANCEL));

    std::u16string verb = actionCaption;
    // The caption is reused inside a sentence, so "Power OFF" becomes "power OFF"; letters other
    // than "P" keep their case.
    for (char16_t& c : verb) {
        if (c == u'P') {
            c = u'p';
        }
    }
    const std::u16string explanation =
        FormatText(LoadResString(IDS_FAILED_EXPLANATION), {verb, verb});
    SetWrappedText(m_explanation, WrapTextToWidth(ToQString(explanation), m_explanation));

    m_list->InsertColumn(ToQString(LoadResString(IDS_DEVICES)), kDevicesColumnWidth);
    m_list->InitCheckHeader();
    for (const std::u16string& serialNumber : deviceList) {
        // The visible text carries the "#", the key stays the bare serial number that OnTryAgain
        // returns.
        m_list->InsertItem(m_list->GetItemCount(), ToQString(FormatText(u"#%s", {serialNumber})),
                           ToQString(serialNumber));
    }
    return true;
}

void CFailDeviceListDlg::OnTryAgain() {
    const int rows = m_list->GetItemCount();
    // Clearing first loses nothing, because the keys are read from the list control and not from
    // deviceList.
    deviceList.clear();
    for (int row = 0; row < rows; ++row) {
        if (m_list->GetCheck(row)) {
            deviceList.push_back(m_list->GetItemKey(row).toStdU16String());
        }
    }
    EndDialog(IDOK);
}

void CFailDeviceListDlg::OnCancelButton() { EndDialog(0); }

}  // namespace zelvar
