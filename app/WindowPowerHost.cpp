#include "app/WindowPowerHost.h"

#include "app/CKavelUtilityDlg.h"
#include "app/UiCallGate.h"
#include "res/ResourceIds.h"

namespace zelvar {

WindowPowerHost::WindowPowerHost(CKavelUtilityDlg& window, UiCallGate& gate)
    : m_window(window), m_gate(gate) {}

// Each event is one gate call, so its steps reach the window together and in order.
void WindowPowerHost::RunStarted(const std::u16string& firstProgressText) {
    m_gate.Call([this, firstProgressText] {
        m_window.SetStatusIcon(IDB_STATUS_INFO);
        ShowPowerStatus(firstProgressText, true);
        m_window.SetPowerRunning(true);
        m_window.SetStatusLinksVisible(false);
    });
}

void WindowPowerHost::Progress(const std::u16string& text) {
    m_gate.Call([this, text] { ShowPowerStatus(text, true); });
}

void WindowPowerHost::DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) {
    m_gate.Call([this, sn, timeText] {
        m_window.SetDeviceCell(sn, CKavelUtilityDlg::kLastActivityColumn,
                               QString::fromStdU16String(timeText));
    });
}

// The window shows a device's result only in the failed-devices dialog, which reads it from the
// job when it opens.
void WindowPowerHost::DeviceResult(const std::u16string&, const PowerResult&) {}

void WindowPowerHost::RunFinished(bool anyFailed, const std::u16string& resultText) {
    m_gate.Call([this, anyFailed, resultText] {
        m_window.SetPowerRunning(false);
        m_window.SetStatusIcon(anyFailed ? IDB_STATUS_FAILURE : IDB_STATUS_SUCCESS);
        m_window.SetStatusLinksVisible(anyFailed);
        ShowPowerStatus(resultText, false);
    });
}

void WindowPowerHost::ShowPowerStatus(const std::u16string& text, bool inProgress) {
    m_window.SetStatusCloseEnabled(!inProgress);
    m_window.ShowStatusMessage(QString::fromStdU16String(text));
}

}  // namespace zelvar
