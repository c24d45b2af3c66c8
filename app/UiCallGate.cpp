/*
 * Queues a function to the context's thread and blocks the calling thread on a condition variable
 * until the function has run or the gate has closed; one mutex guards the closed flag and each
 * call's done flag.
 */
#include "app/UiCallGate.h"

#include <QMetaObject>
#include <QThread>

namespace zelvar {

UiCallGate::UiCallGate(QObject* context) : m_context(context) {}

UiCallGate::~UiCallGate() { Close(); }

bool UiCallGate::Call(std::function<void()> function) {
    QObject* context = m_context;
    if (IsClosed() || context == nullptr) return false;
    // Queueing and waiting here would block the very thread that has to run the function.
    if (QThread::currentThread() == context->thread()) {
        function();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<State> state = m_state;
    const bool queued = QMetaObject::invokeMethod(
        context,
        [state, done, function = std::move(function)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->closed) return;
            }
            // Close() runs on this same thread, so the gate cannot close while this runs.
            function();
            std::lock_guard lock(state->mutex);
            *done = true;
            // All callers wait on this one condition, each for its own done flag, so waking just
            // one could wake the wrong one.
            state->changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!queued) return false;
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return *done || state->closed; });
    return *done;
}

void UiCallGate::Close() {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->changed.notify_all();
}

bool UiCallGate::IsClosed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

}  // namespace zelvar
