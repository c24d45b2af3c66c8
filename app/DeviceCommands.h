#pragma once

#include <QObject>
#include <string>

#include "power/PowerAction.h"

class QContextMenuEvent;

namespace zelvar {

class CKavelUtilityDlg;
class PowerRunner;

// The commands of the main window that act on devices: the device list's context menu with its
// power commands, View Details, Add Tags and Delete; the Group Action box; the status line's
// "Try Again" and "View Detail" links; and Add Device.
//
// No command replaces or runs the power job while a power run is in progress. A scan does not
// stop them: the menu's power commands and the links start a run during a scan, beside the
// discovery worker (the device map has a lock of its own, and the window enables its controls
// only once both have ended). A command on a serial number that is no longer in the device map
// changes nothing and inserts nothing; during a scan that is every device not found again yet.
// Thread contract: UI thread only. The window and the runner outlive this object.
class DeviceCommands : public QObject {
    Q_OBJECT
public:
    DeviceCommands(CKavelUtilityDlg& window, PowerRunner& power);

    // Connects the window's controls to the handlers; once, after the controls exist.
    void Connect();

    // WM_CONTEXTMENU: menu 148 at the click, only inside the device list with a row selected.
    void OnContextMenu(const QContextMenuEvent& event);
    // The menu's power commands, on the selected device.
    void OnPowerOff();
    void OnPowerReset();
    void OnPowerSwitch();
    // The chosen entry of the Group Action box, on the checked devices.
    void OnGroupAction(int index);
    void OnTryAgainLink();
    void OnViewDetailLink();
    void OnAddDevice();
    void OnAddTags();
    void OnDeleteDevice();
    void OnViewDetails();

    // True while a power run is in progress: power commands do nothing then.
    bool PowerCommandsBlocked() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnMenuCommand(int commandId);
    void StartSelectedCommand(PowerAction action);
    // True (and said on the status line) when the settings have errors: nothing is sent then.
    bool RefusedBySettings();
    void ShowDeviceMessage(int stringId, const std::u16string& sn);

    CKavelUtilityDlg& m_window;
    PowerRunner& m_power;
};

}  // namespace zelvar
