#pragma once

namespace zelvar {

// What the discovery worker asks of the window. The worker calls these on its own thread, at the
// end of every scan, in this order, after the last record of the scan was stored. A window
// implementation carries each call out on the UI thread and returns when it is done (or at once
// when the window is closing, so that the worker can be joined).
class IDiscoveryHost {
public:
    virtual ~IDiscoveryHost() = default;
    // The worker only ever ends the display (begin == false); the window begins it itself.
    virtual void ShowScanProgress(bool begin) = 0;
    virtual void RefillDeviceList() = 0;
};

}  // namespace zelvar
