#pragma once

#include <string>

#include "devices/DeviceInfo.h"
#include "ui/dialogs/TemplateDialog.h"

namespace zelvar {

// Device Information (template 153): a read-only snapshot of one device. The caller fills the six
// texts before DoModal; the result means nothing (Enter gives IDOK, Esc and the close box
// IDCANCEL).
class CDeviceInfoDlg : public TemplateDialog {
    Q_OBJECT

public:
    explicit CDeviceInfoDlg(QWidget* parent = nullptr);

    // Fills the six texts from a record.
    void SetDevice(const DeviceInfo& device);

    std::u16string serialNumber;
    std::u16string ipAddress;
    std::u16string manufacturer;
    std::u16string model;
    std::u16string agentVersion;
    std::u16string tags;

protected:
    bool OnInitDialog() override;
};

}  // namespace zelvar
