#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "power/PowerLibrary.h"

namespace zelvar::test {

// Stands in for zvb_power_control_send_command: answers are scripted per address. Every call is
// recorded before it is answered; an optional hook runs inside the call (on the run's thread) to
// block or interfere, and Hold() makes calls wait until Release(), so that a test can look at the
// window while a run is in progress. Must outlive what calls it, and be released before that is
// destroyed.
class FakePowerLibrary {
public:
    struct Answer {
        int result = 0;
        int status = 0;
    };
    struct Call {
        std::string address;
        int action = -1;
        std::string credential;
        int messageSize = 0;
        // What was sent; the buffer size is the caller's business.
        bool operator==(const Call& other) const {
            return address == other.address && action == other.action &&
                   credential == other.credential;
        }
    };

    // Addresses without a script answer result 0, status 0.
    void Script(const std::string& address, Answer answer);
    // What the library tells besides for the address; nothing unless scripted.
    void ScriptDetail(const std::string& address, PowerLibraryDetail detail);
    void SetHook(std::function<void(const Call&)> hook);
    void Hold();
    void Release();

    PowerLibraryCall Function();
    std::vector<Call> Calls() const;
    std::vector<std::string> Addresses() const;
    void ClearCalls();

private:
    int Send(const char* address, int action, int* status, char* message, int messageSize,
             const char* credential, PowerLibraryDetail* detail);

    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, PowerLibraryDetail> m_details;
    std::vector<Call> m_calls;
    std::function<void(const Call&)> m_hook;
    std::condition_variable m_released;
    bool m_held = false;
};

}  // namespace zelvar::test
