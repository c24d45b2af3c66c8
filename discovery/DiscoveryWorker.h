#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "discovery/IDiscoveryHost.h"

namespace zelvar {

struct DiscoveryOptions {
    // Local IPv4 addresses in dotted decimal; one socket is bound to each.
    std::vector<std::u16string> localAddresses;
    std::string key;
    std::string iv;
    uint16_t port = 16888;
    // Datagrams taken in per scan: 10, or 999 in debug mode.
    int answerLimit = 10;
    std::chrono::seconds window{10};
};

// The discovery thread: created by the first scan request and reused by every later one.
// Thread contract: RequestScan and Stop are called from one owner thread (the UI thread); the
// worker touches the device map only through SharedDeviceMap and the window only through the
// host. The map, the cache and the host must outlive the worker (or Stop must have returned).
class DiscoveryWorker {
public:
    DiscoveryWorker(SharedDeviceMap& devices, const DeviceCache& cache, IDiscoveryHost& host,
                    DiscoveryOptions options);
    ~DiscoveryWorker();  // Stop()
    DiscoveryWorker(const DiscoveryWorker&) = delete;
    DiscoveryWorker& operator=(const DiscoveryWorker&) = delete;

    // Queues one "get" and wakes the worker, starting its thread on the first call. `previous`
    // holds the records from before the scan: a device that answers again keeps its tags and
    // last activity time from there.
    void RequestScan(DeviceMap previous);
    // Stops and joins the thread; returns within two seconds, also in the middle of a window.
    void Stop();
    bool Started() const;
};

}  // namespace zelvar
