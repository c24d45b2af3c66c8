#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/SharedDeviceMap.h"
#include "discovery/IDiscoveryHost.h"

namespace zelvar::test {

// A front-end stand-in: records the worker's events ("stored <sn>", "finished"), the report of
// each finished scan and what a list refilled at that moment would show.
class RecordingHost : public IDiscoveryHost {
public:
    explicit RecordingHost(SharedDeviceMap& devices) : m_devices(devices) {}

    void RecordStored(const DeviceInfo& record) override {
        // Reads the map; deadlocks if the worker still held its lock.
        const bool inMap =
            m_devices.With([&](const DeviceMap& map) { return map.Find(record.sn) != nullptr; });
        std::lock_guard lock(m_mutex);
        m_calls.push_back("stored " + ToUtf8(record.sn) + (inMap ? "" : " (not in map)"));
        m_changed.notify_all();
    }

    void ScanFinished(const ScanReport& report) override {
        // Reads the map the way the window does; deadlocks if the worker still held its lock.
        DeviceMap shown = m_devices.Snapshot();
        std::lock_guard lock(m_mutex);
        m_calls.push_back("finished");
        m_refills.push_back(std::move(shown));
        m_reports.push_back(report);
        m_changed.notify_all();
    }

    // Waits (bounded, as a guard against a hang) until `count` scans have ended.
    bool WaitForScans(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_refills.size() >= count; });
    }

    // Waits (bounded, as a guard against a hang) until `call` has been recorded.
    bool WaitForCall(const std::string& call,
                     std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
        });
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<DeviceMap> Refills() const {
        std::lock_guard lock(m_mutex);
        return m_refills;
    }
    std::vector<ScanReport> Reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    SharedDeviceMap& m_devices;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<DeviceMap> m_refills;
    std::vector<ScanReport> m_reports;
};

}  // namespace zelvar::test
