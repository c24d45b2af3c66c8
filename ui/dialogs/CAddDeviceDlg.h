#pragma once

#include <string>

#include "devices/DeviceInfo.h"
#include "ui/dialogs/TemplateDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zelvar {

// Add Device (template 149): serial number, IP address, tags and image version of a device added
// by hand. DoModal gives IDOK only after the Add button accepted the input; then the four texts
// hold what was entered. The Cancel button gives 0, Esc and the close box IDCANCEL.
class CAddDeviceDlg : public TemplateDialog {
    Q_OBJECT

public:
    explicit CAddDeviceDlg(QWidget* parent = nullptr);

    // The record the entry makes: serial number, IP address and tags as typed, and an agent
    // version of one blank when the image version reads "v2" in any case (empty otherwise).
    DeviceInfo GetDeviceInfo() const;

    std::u16string serialNumber;
    std::u16string ipAddress;
    std::u16string tags;
    std::u16string imageVersion;

protected:
    bool OnInitDialog() override;
    // Enter in a field: the Add button's work, but only while that button is enabled.
    void OnOK() override;

private:
    void OnChangeSerialNumber();
    void OnChangeIpAddress();
    void OnChangeTags();
    void OnAdd();
    void OnCancelButton();
    void UpdateAddButton();

    QLineEdit* m_serialEdit;
    QLineEdit* m_ipEdit;
    QLineEdit* m_tagsEdit;
    QPushButton* m_addButton;
    QPushButton* m_cancelButton;
    QComboBox* m_imageVersionCombo;
    bool m_serialEntered = false;
    bool m_ipEntered = false;
};

}  // namespace zelvar
