#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "devices/CacheOperation.h"
#include "devices/DeviceCache.h"

namespace zelvar {

// The one thread that writes the device cache. Store, Remove and Clear only queue and return at
// once, so no reader of the network and no window waits for the file; the thread applies what
// is queued in queue order, all of it in one transaction, and folds the log back into the file
// whenever the queue runs empty. Operations that meet a locked file are kept and tried again
// until the lock goes (logged once per locked spell); at the end they get one more attempt and
// are then given up, logged.
// Thread contract: Store, Remove, Clear and WaitIdle may be called from any thread, also while
// holding the device map's lock (they never wait for the file). Queueing a map change's write
// under the map's lock puts the cache writes in the order of the map changes.
class CacheWriter {
public:
    explicit CacheWriter(DeviceCache cache);
    // Applies what is still queued, folds the log, joins the thread.
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    void Store(DeviceInfo record);
    void Remove(std::u16string sn);
    void Clear();

    // Returns once everything queued before the call is written (or given up) and the log is
    // folded. While another program keeps the file locked, that is when the lock goes.
    void WaitIdle() const;

    const DeviceCache& Cache() const { return m_cache; }

    // For tests: runs on the writer's thread before each batch is written, so a test can order
    // other steps between the queueing and the write.
    void SetBeforeBatch(std::function<void()> hook);

private:
    void Queue(CacheOperation operation);
    void Run();

    const DeviceCache m_cache;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<CacheOperation> m_queue;
    std::function<void()> m_beforeBatch;
    uint64_t m_queued = 0;    // operations ever queued
    uint64_t m_finished = 0;  // of those, written or given up
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace zelvar
