/*
 * Turns each host call into a line of its name and arguments, with text as UTF-8, which Add
 * appends to one mutex-guarded list. Calls copies that list under the lock, and Messages filters
 * such a copy by prefix.
 */
#include "FakePowerHost.h"

#include "common/Utf.h"

namespace zelvar {

namespace {

// The trailing space belongs to the prefix, so cutting it off leaves exactly the text.
const std::string kMessage = "ShowStatusMessage ";

}  // namespace

void FakePowerHost::EnableRunControls(bool enabled) {
    // to_string promotes the bool to int: true gives "EnableRunControls 1".
    Add("EnableRunControls " + std::to_string(enabled));
}

void FakePowerHost::SetStatusLinksVisible(bool visible) {
    Add("SetStatusLinksVisible " + std::to_string(visible));
}

void FakePowerHost::SetStatusIcon(int pngId) { Add("SetStatusIcon " + std::to_string(pngId)); }

void FakePowerHost::SetStatusCloseEnabled(bool enabled) {
    Add("SetStatusCloseEnabled " + std::to_string(enabled));
}

void FakePowerHost::ShowStatusMessage(const std::u16string& text) { Add(kMessage + ToUtf8(text)); }

void FakePowerHost::SetDeviceCell(const std::u16string& sn, int column,
                                  const std::u16string& text) {
    Add("SetDeviceCell " + ToUtf8(sn) + " " + std::to_string(column) + " " + ToUtf8(text));
}

std::vector<std::string> FakePowerHost::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakePowerHost::Messages() const {
    std::vector<std::string> messages;
    // Calls locks m_mutex itself; holding it here would deadlock, as std::mutex is not recursive.
    for (const auto& call : Calls()) {
        if (call.starts_with(kMessage)) {
            messages.push_back(call.substr(kMessage.size()));
        }
    }
    return messages;
}

void FakePowerHost::Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

void FakePowerHost::Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(line));
}

}  // namespace zelvar
