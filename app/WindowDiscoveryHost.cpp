#include "app/WindowDiscoveryHost.h"

#include "app/CKavelUtilityDlg.h"
#include "app/UiCallGate.h"

namespace zelvar {

WindowDiscoveryHost::WindowDiscoveryHost(CKavelUtilityDlg& window, UiCallGate& gate)
    : m_window(window), m_gate(gate) {}

void WindowDiscoveryHost::ShowScanProgress(bool begin) {
    m_gate.Call([this, begin] { m_window.ShowScanProgress(begin); });
}

void WindowDiscoveryHost::RefillDeviceList() {
    m_gate.Call([this] { m_window.RefillDeviceList(); });
}

}  // namespace zelvar
