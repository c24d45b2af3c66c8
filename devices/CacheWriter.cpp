#include "devices/CacheWriter.h"

#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

#include "common/Log.h"

namespace zelvar {

namespace {

// Pause between attempts on a locked file; each attempt itself waits up to the busy timeout.
constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

CacheWriter::CacheWriter(DeviceCache cache) : m_cache(std::move(cache)) {
    m_thread = std::thread([this] { Run(); });
}

CacheWriter::~CacheWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CacheWriter::Store(DeviceInfo record) { Queue(CacheOperation::Store(std::move(record))); }

void CacheWriter::Remove(std::u16string sn) { Queue(CacheOperation::Remove(std::move(sn))); }

void CacheWriter::Clear() { Queue(CacheOperation::Clear()); }

void CacheWriter::Queue(CacheOperation operation) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(operation));
        ++m_queued;
    }
    m_changed.notify_all();
}

void CacheWriter::WaitIdle() const {
    std::unique_lock lock(m_mutex);
    const uint64_t target = m_queued;
    m_changed.wait(lock, [&] { return m_finished >= target; });
}

void CacheWriter::SetBeforeBatch(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_beforeBatch = std::move(hook);
}

void CacheWriter::Run() {
    std::unique_lock lock(m_mutex);
    bool waitingForLock = false;
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping, and nothing left
        const bool lastAttempt = m_stopping;
        std::vector<CacheOperation> batch(std::make_move_iterator(m_queue.begin()),
                                          std::make_move_iterator(m_queue.end()));
        m_queue.clear();
        const std::function<void()> hook = m_beforeBatch;
        lock.unlock();

        if (hook) hook();
        std::string why;
        const DeviceCache::WriteOutcome outcome = m_cache.Apply(
            batch,
            [this] {
                std::lock_guard idle(m_mutex);
                return m_queue.empty();
            },
            &why);

        lock.lock();
        if (outcome == DeviceCache::WriteOutcome::Busy && !lastAttempt) {
            // Kept in front of what came meanwhile, so the order of the writes holds.
            if (!waitingForLock && LogEnabled(LogCategory::Cache)) {
                WriteLog(LogCategory::Cache, "cache " + LogField(m_cache.Path()) + ": " +
                                                 std::to_string(batch.size()) +
                                                 " writes wait for the file: " + LogField(why));
            }
            waitingForLock = true;
            m_queue.insert(m_queue.begin(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
            m_changed.wait_for(lock, kRetryPause, [&] { return m_stopping; });
            continue;
        }
        if (outcome == DeviceCache::WriteOutcome::Busy) {
            LogNotWritten(m_cache.Path(), batch, why);
        } else if (outcome == DeviceCache::WriteOutcome::Written && waitingForLock &&
                   LogEnabled(LogCategory::Cache)) {
            WriteLog(LogCategory::Cache,
                     "cache " + LogField(m_cache.Path()) + ": the waiting writes are stored");
        }
        waitingForLock = false;
        m_finished += batch.size();
        m_changed.notify_all();
    }
}

}  // namespace zelvar
