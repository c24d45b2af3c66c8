#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceInfo.h"
#include "platform/datagram/DatagramRounds.h"

namespace zelvar {

struct Settings;

// How one device of a refresh ended.
struct RefreshResult {
    // As asked for; when it answered, with the answer's address, versions, model and maker, and
    // its own tags and last activity.
    DeviceInfo device;
    bool answered = false;
    int64_t ms = 0;     // from its request to its answer
    std::string error;  // why no request went out, else empty
};

struct RefreshOptions {
    std::string key;
    std::string iv;
    uint16_t port = 16888;
    std::chrono::milliseconds wait{3000};
    // How the requests go out; empty: the system's send (tests put a failing one here).
    DatagramRounds::SendFunction send;

    static RefreshOptions FromSettings(const Settings& settings, std::chrono::milliseconds wait);
};

// Asks known devices again, each at its cached address (also across routers), with the discovery
// request, all at once from the calling thread through the datagram engine; returns when each
// has answered or the wait is over, also while a device floods it. A device answers when an answer
// from the address it was asked at carries its serial number (the wired one, or the serial plus
// "_WIFI" of the wireless record); a datagram from anywhere else, or one naming a device not asked
// there, is counted in `ignoredAnswers` (if given) and changes nothing. Devices that share an
// address share one request. The results are in the order of `devices`; nothing is stored.
std::vector<RefreshResult> RefreshDevices(const std::vector<DeviceInfo>& devices,
                                          const RefreshOptions& options, std::string& setupError,
                                          int* ignoredAnswers = nullptr);

}  // namespace zelvar
