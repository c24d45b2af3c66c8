#pragma once

#include <mutex>
#include <utility>

#include "devices/DeviceMap.h"

namespace zelvar {

// The one DeviceMap of the program, shared by the UI thread and the workers. Every access runs
// inside With(), under the map's lock; keep the work inside short and never call out to another
// thread (or wait for one) while holding it.
class SharedDeviceMap {
public:
    template <class F>
    decltype(auto) With(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_map);
    }
    template <class F>
    decltype(auto) With(F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(static_cast<const DeviceMap&>(m_map));
    }
    DeviceMap Snapshot() const {
        return With([](const DeviceMap& map) { return map; });
    }

private:
    mutable std::mutex m_mutex;
    DeviceMap m_map;
};

}  // namespace zelvar
