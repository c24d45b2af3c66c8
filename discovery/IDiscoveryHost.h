#pragma once

#include "devices/DeviceInfo.h"
#include "discovery/ScanReport.h"

namespace zelvar {

// What the discovery worker tells its front end: events, not window operations. The worker
// calls these on its own thread and waits for each; an implementation that acts on a window
// carries the call out on the UI thread (or returns at once when the window is closing, so that
// the worker can be joined).
class IDiscoveryHost {
public:
    virtual ~IDiscoveryHost() = default;
    // A record of this scan was merged into the device map and handed to the cache. Called
    // without the map's lock held.
    virtual void RecordStored(const DeviceInfo& record) = 0;
    // The scan's collection window closed and its last record was stored. Not called for a scan
    // cut short by a stop.
    virtual void ScanFinished(const ScanReport& report) = 0;
};

}  // namespace zelvar
