#include "ui/dialogs/CFailDeviceListDlg.h"

#include <QLabel>
#include <QPushButton>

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
}

bool CFailDeviceListDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    setWindowTitle(ToQString(actionCaption));
    SetControlText(IDC_FAIL_TRY_AGAIN, LoadResString(IDS_TRY_AGAIN));
    SetControlText(IDC_FAIL_CANCEL, LoadResString(IDS_CANCEL));

    std::u16string verb = actionCaption;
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
        m_list->InsertItem(m_list->GetItemCount(), ToQString(FormatText(u"#%s", {serialNumber})),
                           ToQString(serialNumber));
    }
    return true;
}

void CFailDeviceListDlg::OnTryAgain() {
    const int rows = m_list->GetItemCount();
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
