#pragma once

#include "discovery/IDiscoveryHost.h"

namespace zelvar {

class CKavelUtilityDlg;
class UiCallGate;

// The discovery worker's view of the main window: each call runs on the UI thread through the
// window's gate while the worker waits, and does nothing once the window is closing.
// Called from the discovery worker's thread; the window and the gate outlive the worker.
class WindowDiscoveryHost : public IDiscoveryHost {
public:
    WindowDiscoveryHost(CKavelUtilityDlg& window, UiCallGate& gate);

    void ShowScanProgress(bool begin) override;
    void RefillDeviceList() override;

private:
    CKavelUtilityDlg& m_window;
    UiCallGate& m_gate;
};

}  // namespace zelvar
