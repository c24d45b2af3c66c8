#include "app/WindowDiscoveryHost.h"

#include "app/CKavelUtilityDlg.h"
#include "app/UiCallGate.h"

namespace zelvar {

WindowDiscoveryHost::WindowDiscoveryHost(CKavelUtilityDlg& window, UiCallGate& gate)
    : m_window(window), m_gate(gate) {}

void WindowDiscoveryHost::RecordStored(const DeviceInfo&) {}

void WindowDiscoveryHost::ScanFinished(const ScanReport&) {
    // One call, so the window is never enabled with the list of before the scan.
    m_gate.Call([this] { m_window.EndScan(); });
}

}  // namespace zelvar
