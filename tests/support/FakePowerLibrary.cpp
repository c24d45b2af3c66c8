/*
 * Hands out a callable that leads into Send, which records the call, waits while the fake is held,
 * looks up the scripted answer and detail by address, runs the hook and fills the caller's
 * outputs. One mutex guards the scripts, the recorded calls, the hook and the held flag, so a test
 * may change them while a run is going on.
 */
#include "tests/support/FakePowerLibrary.h"

#include <cstring>

namespace zelvar::test {

void FakePowerLibrary::Script(const std::string& address, Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answers[address] = answer;
}

void FakePowerLibrary::ScriptDetail(const std::string& address, PowerLibraryDetail detail) {
    std::lock_guard lock(m_mutex);
    m_details[address] = std::move(detail);
}

void FakePowerLibrary::SetHook(std::function<void(const Call&)> hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void FakePowerLibrary::Hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakePowerLibrary::Release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    // Several calls may be waiting at once, and each has to wake to see the flag cleared.
    m_released.notify_all();
}

void FakePowerLibrary::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

PowerLibraryCall FakePowerLibrary::Function() {
    return [this](const char* address, int action, int* status, char* message, int messageSize,
                  const char* credential, PowerLibraryDetail* detail) {
        return Send(address, action, status, message, messageSize, credential, detail);
    };
}

std::vector<FakePowerLibrary::Call> FakePowerLibrary::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakePowerLibrary::Addresses() const {
    std::vector<std::string> addresses;
    for (const auto& call : Calls()) {
        addresses.push_back(call.address);
    }
    return addresses;
}

int FakePowerLibrary::Send(const char* address, int action, int* status, char* message,
                           int messageSize, const char* credential, PowerLibraryDetail* detail) {
    // Both address and credential become std::string here, so neither may be null.
    const Call call{address, action, credential, messageSize};
    Answer answer;
    std::function<void(const Call&)> hook;
    {
        std::unique_lock lock(m_mutex);
        m_calls.push_back(call);
        // Waiting gives up the mutex, so Calls() already shows the held call and Release() can get
        // in. The lookups come afterwards, so an answer scripted during the hold still counts for
        // this call.
        m_released.wait(lock, [this] { return !m_held; });
        if (const auto it = m_answers.find(call.address); it != m_answers.end()) {
            answer = it->second;
        }
        if (const auto it = m_details.find(call.address); it != m_details.end()) {
            *detail = it->second;
        }
        // The hook is copied and run after the lock is gone, so it can use Calls(), Script() or
        // Hold() without deadlock. The answer is already fixed by then: a Script() from the hook
        // first affects the next call.
        hook = m_hook;
    }
    if (hook) {
        hook(call);
    }
    // Fill the whole buffer the caller says it has, as a chatty library might.
    std::memset(message, 'x', static_cast<size_t>(messageSize - 1));
    // Needs messageSize of at least 1. A size of 4 gives "xxx" and the terminator.
    message[messageSize - 1] = '\0';
    *status = answer.status;
    return answer.result;
}

}  // namespace zelvar::test
