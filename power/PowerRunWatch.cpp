#include "power/PowerRunWatch.h"

#include "power/AbandonedRuns.h"

namespace zelvar {

void PowerRunWatch::BeginCall() {
    std::lock_guard lock(m_mutex);
    m_inCall = true;
}

bool PowerRunWatch::EndCall() {
    std::lock_guard lock(m_mutex);
    m_inCall = false;
    return !m_abandoned;
}

void PowerRunWatch::Finished() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

bool PowerRunWatch::WaitOrAbandon(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (m_changed.wait_for(lock, limit, [this] { return m_finished; })) {
        return false;
    }
    // Decided under the lock that EndCall takes: the run either sees it, or is already out of
    // the call and ends after the device in hand.
    m_abandoned = m_inCall;
    if (m_abandoned) {
        // Under the same lock, so that the thread can only leave after it has entered.
        AbandonedRuns::Enter();
    }
    return m_abandoned;
}

}  // namespace zelvar
