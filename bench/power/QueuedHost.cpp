#include "QueuedHost.h"

namespace zelvar {

QueuedHost::QueuedHost() : m_uiThread(std::this_thread::get_id()) {}

void QueuedHost::EnableRunControls(bool enabled) {
    Call([this, enabled] { m_controlsEnabled = enabled; });
}

void QueuedHost::SetStatusLinksVisible(bool visible) {
    Call([this, visible] { m_linksVisible = visible; });
}

void QueuedHost::SetStatusIcon(int pngId) {
    Call([this, pngId] { m_icon = pngId; });
}

void QueuedHost::SetStatusCloseEnabled(bool enabled) {
    Call([this, enabled] { m_closeEnabled = enabled; });
}

void QueuedHost::ShowStatusMessage(const std::u16string& text) {
    Call([this, &text] { m_status = text; });
}

void QueuedHost::SetDeviceCell(const std::u16string& sn, int column, const std::u16string& text) {
    Call([this, &sn, column, &text] {
        if (column == kLastActivityColumn) {
            m_cells[sn] = text;
        }
    });
}

void QueuedHost::ProcessUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    while (!done()) {
        // The run's end is not announced through the host: look again now and then.
        m_changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return !m_queue.empty(); });
        while (!m_queue.empty()) {
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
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
    if (std::this_thread::get_id() == m_uiThread) {
        work();
        ++m_calls;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    const long ticket = m_pendingDone + static_cast<long>(m_queue.size()) + 1;
    m_queue.push_back(std::move(work));
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_pendingDone >= ticket; });
    lock.unlock();
    m_workerTime += std::chrono::steady_clock::now() - start;
}

}  // namespace zelvar
