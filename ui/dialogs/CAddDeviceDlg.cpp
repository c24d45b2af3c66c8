/*
 * Takes a device entered by hand and hands it over only when the input is acceptable. The change
 * handlers keep two flags, for serial number and IP address, and UpdateAddButton enables Add when
 * both are set. The IP text is filtered while it changes, but the whole address is checked only in
 * OnAdd, which then copies the fields into the public texts and closes with IDOK. GetDeviceInfo
 * reads those texts and not the fields, so it belongs after an accepted DoModal.
 */
#include "ui/dialogs/CAddDeviceDlg.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "common/TextFormat.h"
#include "devices/DeviceEditRules.h"
#include "res/StringTable.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/DialogResult.h"
#include "ui/dialogs/FieldLabel.h"
#include "ui/dialogs/IpAddressInput.h"
#include "ui/dialogs/TagFieldRule.h"

namespace zelvar {

using namespace Qt::StringLiterals;

// The base class comes first because the Control lookups after it need the controls made from the
// template.
CAddDeviceDlg::CAddDeviceDlg(QWidget* parent)
    : TemplateDialog(AddDeviceTemplate(), parent),
      m_serialEdit(Control<QLineEdit>(IDC_ADD_DEVICE_SERIAL)),
      m_ipEdit(Control<QLineEdit>(IDC_ADD_DEVICE_IP)),
      m_tagsEdit(Control<QLineEdit>(IDC_ADD_DEVICE_TAGS)),
      m_addButton(Control<QPushButton>(IDC_ADD_DEVICE_ADD)),
      m_cancelButton(Control<QPushButton>(IDC_ADD_DEVICE_CANCEL)),
      m_imageVersionCombo(Control<QComboBox>(IDC_ADD_DEVICE_IMAGE_VERSION)) {
    AddComboItems(IDC_ADD_DEVICE_IMAGE_VERSION, {u"v1"_s, u"v2"_s});
    connect(m_serialEdit, &QLineEdit::textChanged, this, &CAddDeviceDlg::OnChangeSerialNumber);
    connect(m_ipEdit, &QLineEdit::textChanged, this, &CAddDeviceDlg::OnChangeIpAddress);
    // The tag rule reacts to the user's edits only: its own setText must not trigger it again.
    connect(m_tagsEdit, &QLineEdit::textEdited, this, &CAddDeviceDlg::OnChangeTags);
    connect(m_addButton, &QPushButton::clicked, this, &CAddDeviceDlg::OnAdd);
    connect(m_cancelButton, &QPushButton::clicked, this, &CAddDeviceDlg::OnCancelButton);
}

DeviceInfo CAddDeviceDlg::GetDeviceInfo() const {
    return MakeHandAddedDevice(serialNumber, ipAddress, tags, imageVersion);
}

bool CAddDeviceDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    setWindowTitle(QString::fromStdU16String(LoadResString(IDS_ADD_DEVICE)));
    SetControlText(IDC_ADD_DEVICE_PROMPT, LoadResString(IDS_ADD_DEVICE_PROMPT));
    SetControlText(IDC_ADD_DEVICE_SERIAL_LABEL, FieldLabel(IDS_SERIAL_NUMBER));
    SetControlText(IDC_ADD_DEVICE_IP_LABEL, FieldLabel(IDS_IP));
    SetControlText(IDC_ADD_DEVICE_TAGS_LABEL, FieldLabel(IDS_TAGS_LABEL));
    SetControlText(IDC_ADD_DEVICE_ADD, LoadResString(IDS_ADD));
    SetControlText(IDC_ADD_DEVICE_CANCEL, LoadResString(IDS_CANCEL));
    // Index 1 is "v2", by the order in which the constructor added the items.
    m_imageVersionCombo->setCurrentIndex(1);
    m_serialEntered = false;
    m_ipEntered = false;
    UpdateAddButton();
    return true;
}

// The base version is not called, so Enter cannot close the dialog past the address check in
// OnAdd.
void CAddDeviceDlg::OnOK() {
    if (m_addButton->isEnabled()) {
        OnAdd();
    }
}

void CAddDeviceDlg::OnChangeSerialNumber() {
    m_serialEntered = !m_serialEdit->text().isEmpty();
    UpdateAddButton();
}

void CAddDeviceDlg::OnChangeIpAddress() {
    QString text = m_ipEdit->text();
    if (text.isEmpty()) {
        m_ipEntered = false;
        UpdateAddButton();
        return;
    }
    const QString filtered = FilterIpAddressText(text, m_ipEdit->cursorPosition());
    if (filtered != text) {
        text = filtered;
        // setText would emit textChanged and enter this handler again. With the signal blocked no
        // second call comes, so the flag and the button must be updated below.
        const QSignalBlocker blocker(m_ipEdit);
        m_ipEdit->setText(text);
    }
    // Tested again after filtering: if the filter removed everything that was typed, the field is
    // empty and Add must be off.
    m_ipEntered = !text.isEmpty();
    // Runs after every change that leaves this far, so the cursor ends up behind the last
    // character even when the edit was in the middle.
    m_ipEdit->setCursorPosition(static_cast<int>(text.size()));
    UpdateAddButton();
}

// The rule may rewrite the field, so the text is read after it. Unlike the other public texts,
// `tags` follows the typing before Add is pressed.
void CAddDeviceDlg::OnChangeTags() {
    ApplyTagFieldRule(m_tagsEdit);
    tags = m_tagsEdit->text().toStdU16String();
}

void CAddDeviceDlg::OnAdd() {
    const QString ip = m_ipEdit->text();
    // A bad address leaves the dialog open with the fields as they are, so the user can correct
    // it. The check precedes the copying, so serialNumber, ipAddress and imageVersion are not
    // changed by a refused entry.
    if (!IsValidIpAddress(ip)) {
        QMessageBox::critical(this, QGuiApplication::applicationDisplayName(),
                              QString::fromStdU16String(LoadResString(IDS_INVALID_IP)));
        return;
    }
    serialNumber = m_serialEdit->text().toStdU16String();
    ipAddress = ip.toStdU16String();
    tags = m_tagsEdit->text().toStdU16String();
    imageVersion = m_imageVersionCombo->currentText().toStdU16String();
    EndDialog(IDOK);
}

void CAddDeviceDlg::OnCancelButton() { EndDialog(0); }

void CAddDeviceDlg::UpdateAddButton() { m_addButton->setEnabled(m_serialEntered && m_ipEntered); }

}  // namespace zelvar
