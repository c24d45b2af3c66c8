/*
 * Asks for confirmation and reports the answer only through the dialog result; the deleting or
 * replacing is left to the caller. The mode changes nothing but the question.
 */
#include "ui/dialogs/CDeleteDeviceDlg.h"

#include <QPushButton>

#include "common/TextFormat.h"
#include "res/StringTable.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/DialogResult.h"

namespace zelvar {

CDeleteDeviceDlg::CDeleteDeviceDlg(const std::u16string& deviceName, int mode, QWidget* parent)
    : TemplateDialog(DeleteDeviceTemplate(), parent),
      deviceName(deviceName),
      mode(mode),
      m_yesButton(Control<QPushButton>(IDC_DELETE_YES)),
      m_noButton(Control<QPushButton>(IDC_DELETE_NO)) {
    connect(m_yesButton, &QPushButton::clicked, this, &CDeleteDeviceDlg::OnYes);
    connect(m_noButton, &QPushButton::clicked, this, &CDeleteDeviceDlg::OnNo);
}

bool CDeleteDeviceDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    // Extends the title that is already set, so the base initialisation runs first. For device
    // "A1" the title ends in " - A1".
    setWindowTitle(windowTitle() + QString::fromStdU16String(FormatText(u" - %s", {deviceName})));
    // Any mode other than kModeUpdate asks the delete question, since `mode` is a plain int.
    SetControlText(IDC_DELETE_QUESTION,
                   LoadResString(mode == kModeUpdate ? IDS_UPDATE_QUESTION : IDS_DELETE_QUESTION));
    SetControlText(IDC_DELETE_NO, LoadResString(IDS_NO));
    SetControlText(IDC_DELETE_YES, LoadResString(IDS_YES));
    return true;
}

void CDeleteDeviceDlg::OnYes() { EndDialog(IDOK); }

void CDeleteDeviceDlg::OnNo() { EndDialog(0); }

}  // namespace zelvar
