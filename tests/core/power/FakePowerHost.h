#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "power/IPowerHost.h"

namespace zelvar {

// Records every call as one line of text ("SetStatusIcon 145"), in the order the calls came.
// Safe to call from the run's thread while the test reads.
class FakePowerHost : public IPowerHost {
public:
    void EnableRunControls(bool enabled) override;
    void SetStatusLinksVisible(bool visible) override;
    void SetStatusIcon(int pngId) override;
    void SetStatusCloseEnabled(bool enabled) override;
    void ShowStatusMessage(const std::u16string& text) override;
    void SetDeviceCell(const std::u16string& sn, int column, const std::u16string& text) override;

    std::vector<std::string> Calls() const;
    // The texts of ShowStatusMessage only.
    std::vector<std::string> Messages() const;
    void Clear();

private:
    void Add(std::string line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace zelvar
