#pragma once

#include <string>

#include "power/PowerResult.h"

namespace zelvar {

// What a power run tells its front end: events, not what to paint. The texts are worded by the
// core; how they are shown (icons, cells, controls) is the front end's business.
// RunStarted comes on the thread that starts the run (the UI thread); the others on the run's own
// thread, one after another. A window implementation carries each event out on the UI thread and
// returns when it is done (directly when already on the UI thread), or returns at once once the
// window is closing, so that the run can be stopped and joined without waiting for the UI thread.
class IPowerHost {
public:
    virtual ~IPowerHost() = default;
    // A run begins: the commands that start runs are off limits until RunFinished.
    virtual void RunStarted(const std::u16string& firstProgressText) = 0;
    // After each device.
    virtual void Progress(const std::u16string& text) = 0;
    // The device's new last-activity time, already in the record and the cache.
    virtual void DeviceSucceeded(const std::u16string& sn, const std::u16string& timeText) = 0;
    // Every device's result, success or not, right after its library call.
    virtual void DeviceResult(const std::u16string& sn, const PowerResult& result) = 0;
    virtual void RunFinished(bool anyFailed, const std::u16string& resultText) = 0;
};

}  // namespace zelvar
