#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "power/PowerLibrary.h"

namespace zelvar {

// A power library whose answers are scripted per address. Every call is recorded before it is
// answered; an optional hook runs inside the call (on the run's thread) to block or interfere.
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
    };

    // Addresses without a script answer result 0, status 0.
    void Script(const std::string& address, Answer answer);
    // What the library tells besides for the address; nothing unless scripted.
    void ScriptDetail(const std::string& address, PowerLibraryDetail detail);
    void SetHook(std::function<void(const Call&)> hook);

    PowerLibraryCall Function();
    std::vector<Call> Calls() const;
    std::vector<std::string> Addresses() const;

private:
    int Send(const char* address, int action, int* status, char* message, int messageSize,
             const char* credential, PowerLibraryDetail* detail);

    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, PowerLibraryDetail> m_details;
    std::vector<Call> m_calls;
    std::function<void(const Call&)> m_hook;
};

}  // namespace zelvar
