#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "power/IPowerHost.h"

namespace zelvar::test {

// A host that behaves like the window's: every call from another thread is handed to the "UI
// thread" (the one that constructed it and runs ProcessUntil) and waited for; a call on the UI
// thread itself runs at once. It keeps the status text and the list cells, and measures the time
// the worker spends in its calls.
class QueuedHost : public IPowerHost {
public:
    QueuedHost();

    void RunStarted(const std::u16string& firstProgressText) override;
    void Progress(const std::u16string& text) override;
    void DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) override;
    void DeviceResult(const std::u16string& sn, const PowerResult& result) override;
    void RunFinished(bool anyFailed, const std::u16string& resultText) override;

    // Runs the handed-over calls on the UI thread until done() holds.
    void ProcessUntil(const std::function<bool()>& done);

    // Read on the UI thread once the run has ended.
    const std::u16string& StatusText() const { return m_status; }
    bool AnyFailed() const { return m_anyFailed; }
    long Calls() const { return m_calls; }
    std::chrono::nanoseconds WorkerTimeInCalls() const { return m_workerTime; }
    std::size_t CellCount() const { return m_cells.size(); }

private:
    void Call(std::function<void()> work);

    std::thread::id m_uiThread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    long m_pendingDone = 0;

    // UI-thread state.
    std::u16string m_status;
    bool m_anyFailed = false;
    bool m_running = false;
    long m_results = 0;
    std::map<std::u16string, std::u16string> m_cells;
    long m_calls = 0;
    // Written by the worker only, read after it has ended.
    std::chrono::nanoseconds m_workerTime{0};
};

}  // namespace zelvar::test
