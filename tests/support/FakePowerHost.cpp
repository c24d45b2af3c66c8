/*
 * Turns each power event into one line of text and appends it to a list under a mutex, so the
 * run's thread can write while a test reads. The readers copy that list and sort it out by the
 * words a line starts with. The prefixes below therefore serve both sides: a change to one alters
 * what is written and what is found again.
 */
#include "tests/support/FakePowerHost.h"

#include "common/Utf.h"

namespace zelvar::test {

namespace {

// Events whose line ends with a status text, and where that text starts.
const std::string kStarted = "RunStarted ";
const std::string kProgress = "Progress ";
// The digit stands for anyFailed. The closing space belongs to the prefix, so cutting off its
// length leaves just the text: "RunFinished 1 Done" gives "Done".
const std::string kFinishedOk = "RunFinished 0 ";
const std::string kFinishedFailed = "RunFinished 1 ";
const std::string kResult = "DeviceResult ";

}  // namespace

void FakePowerHost::RunStarted(const std::u16string& firstProgressText) {
    Add(kStarted + ToUtf8(firstProgressText));
}

void FakePowerHost::Progress(const std::u16string& text) { Add(kProgress + ToUtf8(text)); }

void FakePowerHost::DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) {
    Add("DeviceSucceeded " + ToUtf8(sn) + " " + ToUtf8(timeText));
}

void FakePowerHost::DeviceResult(const std::u16string& sn, const PowerResult& result) {
    std::string line = kResult + ToUtf8(sn) + " " + std::string(PowerReasonName(result.reason));
    if (result.status) {
        line += " status " + std::to_string(*result.status);
    }
    Add(std::move(line));
}

void FakePowerHost::RunFinished(bool anyFailed, const std::u16string& resultText) {
    Add((anyFailed ? kFinishedFailed : kFinishedOk) + ToUtf8(resultText));
}

std::vector<std::string> FakePowerHost::Calls() const {
    // The mutex is not recursive, so Messages and Results work on this copy and do not lock again.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakePowerHost::Messages() const {
    std::vector<std::string> messages;
    for (const auto& call : Calls()) {
        // None of these prefixes begins another, so a line yields at most one message;
        // DeviceSucceeded and DeviceResult lines match none and drop out.
        for (const std::string* prefix : {&kStarted, &kProgress, &kFinishedOk, &kFinishedFailed}) {
            if (call.starts_with(*prefix)) {
                messages.push_back(call.substr(prefix->size()));
            }
        }
    }
    return messages;
}

std::vector<std::string> FakePowerHost::Results() const {
    std::vector<std::string> results;
    for (const auto& call : Calls()) {
        if (call.starts_with(kResult)) {
            results.push_back(call);
        }
    }
    return results;
}

void FakePowerHost::Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void FakePowerHost::Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(line));
}

}  // namespace zelvar::test
