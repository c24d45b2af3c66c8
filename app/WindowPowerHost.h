#pragma once

#include "power/IPowerHost.h"

namespace zelvar {

class CKavelUtilityDlg;
class UiCallGate;

// The power run's view of the main window: maps each event of a run to the window's status
// line, controls and list cells. Each event runs on the UI thread through the window's gate
// while the power worker waits (at once when already on the UI thread), and does nothing once
// the window is closing.
// Called from the power worker's thread and from the UI thread; the window and the gate outlive
// every run.
class WindowPowerHost : public IPowerHost {
public:
    WindowPowerHost(CKavelUtilityDlg& window, UiCallGate& gate);

    void RunStarted(const std::u16string& firstProgressText) override;
    void Progress(const std::u16string& text) override;
    void DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) override;
    void DeviceResult(const std::u16string& sn, const PowerResult& result) override;
    void RunFinished(bool anyFailed, const std::u16string& resultText) override;

private:
    // A report text of a run: the close button works only once the run has ended.
    void ShowPowerStatus(const std::u16string& text, bool inProgress);

    CKavelUtilityDlg& m_window;
    UiCallGate& m_gate;
};

}  // namespace zelvar
