#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "power/IPowerHost.h"

namespace zelvar::test {

// Records every event as one line of text ("Progress Powering OFF A1.", "DeviceResult A1
// rejected status 1"), in the order the events came. Safe to call from the run's thread while the
// test reads.
class FakePowerHost : public IPowerHost {
public:
    void RunStarted(const std::u16string& firstProgressText) override;
    void Progress(const std::u16string& text) override;
    void DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) override;
    void DeviceResult(const std::u16string& sn, const PowerResult& result) override;
    void RunFinished(bool anyFailed, const std::u16string& resultText) override;

    std::vector<std::string> Calls() const;
    // The status texts only: the first progress text, each progress text and the result text.
    std::vector<std::string> Messages() const;
    // The DeviceResult lines only.
    std::vector<std::string> Results() const;
    void Clear();

private:
    void Add(std::string line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace zelvar::test
