#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvar {

// A manual-reset event: once set it stays set, waking every waiter, until Reset.
// Safe to use from any thread.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    // True when the event was set within the time.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

}  // namespace zelvar
