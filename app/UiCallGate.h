#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zelvar {

// Lets worker threads run a function on the UI thread and wait for it, the way a worker "sends
// a message" to the window, while keeping the window free to shut down: Close() releases every
// waiting worker at once and turns every later call into a no-op, so the window can then join
// its workers without a deadlock.
// Thread contract: Call() from any thread; Close() and the construction/destruction on the UI
// thread (the thread of `context`). Close() must run before the workers that call this are
// joined; the gate itself must outlive those workers.
class UiCallGate {
public:
    explicit UiCallGate(QObject* context);
    ~UiCallGate();  // Close()
    UiCallGate(const UiCallGate&) = delete;
    UiCallGate& operator=(const UiCallGate&) = delete;

    // Runs `function` on the UI thread and returns true once it has run. On the UI thread itself
    // it runs at once. Returns false without running it (or without waiting for it) once the gate
    // is closed, also when it closes while the caller waits.
    bool Call(std::function<void()> function);
    void Close();
    bool IsClosed() const;

private:
    // Shared with the queued calls, which may still sit in the event queue after the gate died.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
    };

    QObject* m_context;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace zelvar
