#pragma once

#include "discovery/IDiscoveryHost.h"

namespace zelvar {

class CKavelUtilityDlg;
class UiCallGate;

// The discovery worker's events as the main window shows them: what acts on the window runs on
// the UI thread through the window's gate while the worker waits, and does nothing once the
// window is closing. Called from the discovery worker's thread; the window and the gate outlive
// the worker.
class WindowDiscoveryHost : public IDiscoveryHost {
public:
    WindowDiscoveryHost(CKavelUtilityDlg& window, UiCallGate& gate);

    // The list shows the records only once the scan has finished.
    void RecordStored(const DeviceInfo& record) override;
    // Ends the progress display, then refills the list.
    void ScanFinished(const ScanReport& report) override;

private:
    CKavelUtilityDlg& m_window;
    UiCallGate& m_gate;
};

}  // namespace zelvar
