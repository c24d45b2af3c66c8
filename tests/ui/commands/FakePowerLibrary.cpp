/*
 * Records each power command and gives back a canned answer, with one mutex guarding the answers,
 * the call log and the hold flag between the calling thread and the test. A call is logged first,
 * then waits while held, and only then looks up its answer, so an answer set during a hold still
 * reaches the waiting call.
 */
#include "tests/ui/commands/FakePowerLibrary.h"

namespace zelvar::test {

void FakePowerLibrary::SetAnswer(const std::string& address, int result, int status) {
    std::lock_guard lock(m_mutex);
    m_answers[address] = {result, status};
}

void FakePowerLibrary::Hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakePowerLibrary::Release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_released.notify_all();
}

PowerLibraryCall FakePowerLibrary::Call() {
    return [this](const char* address, int action, int* status, char* /*message*/,
                  int /*messageSize*/, const char* credential, PowerLibraryDetail* /*detail*/) {
        return Send(address, action, status, credential);
    };
}

int FakePowerLibrary::Send(const char* address, int action, int* status, const char* credential) {
    std::unique_lock lock(m_mutex);
    // Logged before the wait, so a test can see a held call in Calls().
    m_calls.push_back({address, action, credential});
    m_released.wait(lock, [this] { return !m_held; });
    const auto answer = m_answers.find(address);
    const auto [result, answerStatus] =
        answer != m_answers.end() ? answer->second : std::pair<int, int>{0, 0};
    *status = answerStatus;
    return result;
}

std::vector<FakePowerLibrary::Sent> FakePowerLibrary::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakePowerLibrary::Addresses() const {
    std::vector<std::string> addresses;
    // Calls() locks and copies; locking here as well would lock the non-recursive mutex twice.
    for (const Sent& sent : Calls()) {
        addresses.push_back(sent.address);
    }
    return addresses;
}

void FakePowerLibrary::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

}  // namespace zelvar::test
