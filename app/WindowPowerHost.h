#pragma once

#include "power/IPowerHost.h"

namespace zelvar {

class CKavelUtilityDlg;
class UiCallGate;

// The power run's view of the main window: each call runs on the UI thread through the window's
// gate while the power worker waits (at once when already on the UI thread), and does nothing
// once the window is closing.
// Called from the power worker's thread and from the UI thread; the window and the gate outlive
// every run.
class WindowPowerHost : public IPowerHost {
public:
    WindowPowerHost(CKavelUtilityDlg& window, UiCallGate& gate);

    void EnableRunControls(bool enabled) override;
    void SetStatusLinksVisible(bool visible) override;
    void SetStatusIcon(int pngId) override;
    void SetStatusCloseEnabled(bool enabled) override;
    void ShowStatusMessage(const std::u16string& text) override;
    void SetDeviceCell(const std::u16string& sn, int column, const std::u16string& text) override;

private:
    CKavelUtilityDlg& m_window;
    UiCallGate& m_gate;
};

}  // namespace zelvar
