/*
 * Applies the callbacks of a power run to the host's state on the thread that pumps ProcessUntil.
 * Each callback wraps its change in a closure for Call, which runs it at once on the constructing
 * thread; from another thread it queues the closure and blocks on a count that ProcessUntil
 * raises. Worker calls therefore need ProcessUntil running, or they never return.
 */
#include "QueuedHost.h"

namespace zelvar::test {

QueuedHost::QueuedHost() : m_uiThread(std::this_thread::get_id()) {}

void QueuedHost::RunStarted(const std::u16string& firstProgressText) {
    Call([this, &firstProgressText] {
        m_running = true;
        m_status = firstProgressText;
    });
}

void QueuedHost::Progress(const std::u16string& text) {
    Call([this, &text] { m_status = text; });
}

void QueuedHost::DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) {
    Call([this, &sn, &timeText] { m_cells[sn] = timeText; });
}

void QueuedHost::DeviceResult(const std::u16string&, const PowerResult&) {
    Call([this] { ++m_results; });
}

void QueuedHost::RunFinished(bool anyFailed, const std::u16string& resultText) {
    Call([this, anyFailed, &resultText] {
        m_running = false;
        m_anyFailed = anyFailed;
        m_status = resultText;
    });
}

void QueuedHost::ProcessUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    // done runs with m_mutex held, so it must not lock that mutex itself; it is asked again only
    // once the queue is empty.
    while (!done()) {
        // The run's end is not announced through the host: look again now and then.
        m_changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return !m_queue.empty(); });
        while (!m_queue.empty()) {
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            // Unlocked while the work runs, so that workers can queue more meanwhile.
            lock.unlock();
            work();
            ++m_calls;
            lock.lock();
            ++m_pendingDone;
            m_changed.notify_all();
        }
    }
}

void QueuedHost::Call(std::function<void()> work) {
    // Queued from here, the work would wait for the very thread that has to run it.
    if (std::this_thread::get_id() == m_uiThread) {
        work();
        ++m_calls;
        return;
    }
    // Taken before the lock, so m_workerTime includes waiting for the mutex.
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    const long ticket = m_pendingDone + static_cast<long>(m_queue.size()) + 1;
    m_queue.push_back(std::move(work));
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_pendingDone >= ticket; });
    lock.unlock();
    m_workerTime += std::chrono::steady_clock::now() - start;
}

}  // namespace zelvar::test
