#include "app/WindowPowerHost.h"

#include "app/CKavelUtilityDlg.h"
#include "app/UiCallGate.h"

namespace zelvar {

WindowPowerHost::WindowPowerHost(CKavelUtilityDlg& window, UiCallGate& gate)
    : m_window(window), m_gate(gate) {}

void WindowPowerHost::EnableRunControls(bool enabled) {
    m_gate.Call([this, enabled] { m_window.EnableRunControls(enabled); });
}

void WindowPowerHost::SetStatusLinksVisible(bool visible) {
    m_gate.Call([this, visible] { m_window.SetStatusLinksVisible(visible); });
}

void WindowPowerHost::SetStatusIcon(int pngId) {
    m_gate.Call([this, pngId] { m_window.SetStatusIcon(pngId); });
}

void WindowPowerHost::SetStatusCloseEnabled(bool enabled) {
    m_gate.Call([this, enabled] { m_window.SetStatusCloseEnabled(enabled); });
}

void WindowPowerHost::ShowStatusMessage(const std::u16string& text) {
    m_gate.Call([this, text] { m_window.ShowStatusMessage(QString::fromStdU16String(text)); });
}

void WindowPowerHost::SetDeviceCell(const std::u16string& sn, int column,
                                    const std::u16string& text) {
    m_gate.Call([this, sn, column, text] {
        m_window.SetDeviceCell(sn, column, QString::fromStdU16String(text));
    });
}

}  // namespace zelvar
