/*
 * Shows the details of one device. SetDevice copies the fields, and OnInitDialog writes the copies
 * into the controls, so SetDevice must come before DoModal; the device passed in need not outlive
 * the call.
 */
#include "ui/dialogs/CDeviceInfoDlg.h"

#include <QLabel>

#include "common/TextFormat.h"
#include "res/StringTable.h"
#include "res/dialogs/DialogResourceIds.h"
#include "res/dialogs/DialogTemplates.h"
#include "ui/dialogs/FieldLabel.h"
#include "ui/dialogs/WrapTextToWidth.h"

namespace zelvar {

CDeviceInfoDlg::CDeviceInfoDlg(QWidget* parent) : TemplateDialog(DeviceInfoTemplate(), parent) {}

void CDeviceInfoDlg::SetDevice(const DeviceInfo& device) {
    serialNumber = device.sn;
    ipAddress = device.ip;
    manufacturer = device.manufacturer;
    model = device.model;
    agentVersion = device.agentVersion;
    tags = device.tags;
}

bool CDeviceInfoDlg::OnInitDialog() {
    TemplateDialog::OnInitDialog();
    setWindowTitle(QString::fromStdU16String(LoadResString(IDS_DEVICE_INFORMATION)));
    SetControlText(IDC_INFO_SERIAL_LABEL, FieldLabel(IDS_SERIAL_NUMBER));
    SetControlText(IDC_INFO_IP_LABEL, FieldLabel(IDS_IP));
    SetControlText(IDC_INFO_MANUFACTURER_LABEL, FieldLabel(IDS_MANUFACTURER));
    SetControlText(IDC_INFO_MODEL_LABEL, FieldLabel(IDS_MODEL));
    SetControlText(IDC_INFO_AGENT_VERSION_LABEL, FieldLabel(IDS_AGENT_VERSION));
    SetControlText(IDC_INFO_TAGS_LABEL, FieldLabel(IDS_TAGS_LABEL));

    SetControlText(IDC_INFO_SERIAL, FormatText(u"#%s", {serialNumber}));
    SetControlText(IDC_INFO_IP, ipAddress);
    SetControlText(IDC_INFO_MANUFACTURER, manufacturer);
    SetControlText(IDC_INFO_MODEL, model);
    SetControlText(IDC_INFO_AGENT_VERSION, agentVersion);
    // The image version is derived from the agent version: "2.0.1" gives v2 and an empty text
    // gives v1. A single blank is not empty, so it also gives v2 although no agent version is
    // visible.
    SetControlText(IDC_INFO_IMAGE_VERSION, agentVersion.empty() ? u"v1" : u"v2");

    auto* tagsLabel = Control<QLabel>(IDC_INFO_TAGS);
    // The wrapping is worked out for this very label, so the control itself is needed here and not
    // just its id.
    SetWrappedText(tagsLabel, WrapTextToWidth(QString::fromStdU16String(tags), tagsLabel));
    return true;
}

}  // namespace zelvar
