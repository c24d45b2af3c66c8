/*
 * Stores a finished scan's report under the mutex, then wakes WaitFor after releasing the lock.
 */
#include "cli/TerminalDiscoveryHost.h"

namespace zelvar::cli {

void TerminalDiscoveryHost::RecordStored(const DeviceInfo&) {}

void TerminalDiscoveryHost::ScanFinished(const ScanReport& report) {
    {
        std::lock_guard lock(m_mutex);
        m_report = report;
    }
    m_finishedChanged.notify_all();
}

}  // namespace zelvar::cli
