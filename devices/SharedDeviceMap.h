#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "devices/CacheWriter.h"
#include "devices/DeviceMap.h"

namespace zelvar {

// The one DeviceMap of the program, shared by the UI thread and the workers. Every access runs
// inside With(), under the map's lock; keep the work inside short and never call out to another
// thread (or wait for one) while holding it. Queueing a write on the CacheWriter is the one call
// allowed: a change and its cache write queued in one locked step reach the cache in the order
// of the changes, so a Delete cannot be undone by a worker's store of a record it read before.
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

    // Changes mirrored in the cache, each with its write queued under the lock.
    void AssignAndStore(const DeviceInfo& record, CacheWriter& cache,
                        CacheWriter::Entries history = {}) {
        With([&](DeviceMap& map) {
            map.Assign(record);
            cache.Store(record, std::move(history));
        });
    }
    // True when an entry was erased; only then is its row removed (with the history given).
    bool EraseAndRemove(const std::u16string& sn, CacheWriter& cache,
                        CacheWriter::Entries history = {}) {
        return With([&](DeviceMap& map) {
            const bool erased = map.Erase(sn);
            if (erased) cache.Remove(sn, std::move(history));
            return erased;
        });
    }
    // Empties map and table; gives what the map held.
    DeviceMap TakeAndClear(CacheWriter& cache) {
        return With([&](DeviceMap& map) {
            cache.Clear();
            DeviceMap previous = std::move(map);
            map.Clear();
            return previous;
        });
    }

private:
    mutable std::mutex m_mutex;
    DeviceMap m_map;
};

}  // namespace zelvar
