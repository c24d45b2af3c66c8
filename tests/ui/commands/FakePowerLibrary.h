#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "power/PowerLibrary.h"

namespace zelvar::test {

// Stands in for zvb_power_control_send_command: records every call and answers with what the test
// set for the address (result 0, status 0 unless told otherwise). Hold() makes later calls wait
// until Release(), so that a test can look at the window while a run is in progress.
// Called on the power worker's thread; everything else on the test's thread. Must outlive the
// window that calls it, and must be released before that window is destroyed.
class FakePowerLibrary {
public:
    struct Sent {
        std::string address;
        int action = 0;
        std::string credential;
        bool operator==(const Sent&) const = default;
    };

    void SetAnswer(const std::string& address, int result, int status);
    void Hold();
    void Release();
    // The call to hand to the window; it refers to this object.
    PowerLibraryCall Call();
    std::vector<Sent> Calls() const;
    std::vector<std::string> Addresses() const;
    void ClearCalls();

private:
    int Send(const char* address, int action, int* status, const char* credential);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::map<std::string, std::pair<int, int>> m_answers;
    std::vector<Sent> m_calls;
};

}  // namespace zelvar::test
