#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "discovery/IDiscoveryHost.h"

namespace zelvar::cli {

// The discovery worker's events for a command that waits for one scan: the records are already
// in the device map and the cache, so only the end of the scan matters.
class TerminalDiscoveryHost : public IDiscoveryHost {
public:
    void RecordStored(const DeviceInfo& record) override;
    void ScanFinished(const ScanReport& report) override;

    // Waits up to `limit` for the end of the scan; its report once it has ended.
    template <class Duration>
    std::optional<ScanReport> WaitFor(Duration limit) {
        std::unique_lock lock(m_mutex);
        m_finishedChanged.wait_for(lock, limit, [this] { return m_report.has_value(); });
        return m_report;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    std::optional<ScanReport> m_report;
};

}  // namespace zelvar::cli
