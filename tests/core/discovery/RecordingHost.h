#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "devices/SharedDeviceMap.h"
#include "discovery/IDiscoveryHost.h"

namespace zelvar::testing {

// A window stand-in: records the end-of-scan calls and what the list would show at the refill.
class RecordingHost : public IDiscoveryHost {
public:
    explicit RecordingHost(SharedDeviceMap& devices) : m_devices(devices) {}

    void ShowScanProgress(bool begin) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(begin ? "begin" : "end");
    }

    void RefillDeviceList() override {
        // Reads the map the way the window does; deadlocks if the worker still held its lock.
        DeviceMap shown = m_devices.Snapshot();
        std::lock_guard lock(m_mutex);
        m_calls.push_back("refill");
        m_refills.push_back(std::move(shown));
        m_changed.notify_all();
    }

    // Waits (bounded, as a guard against a hang) until `count` scans have ended.
    bool WaitForScans(std::size_t count,
                      std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_refills.size() >= count; });
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<DeviceMap> Refills() const {
        std::lock_guard lock(m_mutex);
        return m_refills;
    }

private:
    SharedDeviceMap& m_devices;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<DeviceMap> m_refills;
};

}  // namespace zelvar::testing
