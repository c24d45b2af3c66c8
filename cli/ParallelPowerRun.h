#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceInfo.h"
#include "power/PowerAction.h"
#include "power/PowerLibrary.h"
#include "power/PowerResult.h"

namespace zelvar::cli {

// One device of a command line power run and how its command ended.
struct PowerOutcome {
    DeviceInfo device;  // with its new last activity when it succeeded
    PowerResult result;
    bool stored = true;  // false when the success could not be written to the cache
};

// Sends one power command to each device with up to `parallel` library calls in flight, each on
// a thread of its own. Credentials and the result rule are the window's; every success gets the
// current time as last activity, and that time alone is written to the device's row at once (the
// cache's log is folded into the file once the run is over). With parallel 1 the devices go one
// after another in the order given, as the window's run does.
class ParallelPowerRun {
public:
    ParallelPowerRun(const DeviceCache& cache, PowerLibraryCall send, Settings settings,
                     int parallel);

    // Called after each device, from the thread that sent it, one call at a time.
    using Progress = std::function<void(const PowerOutcome& outcome, int finished)>;

    // The outcomes in the order of `devices`.
    std::vector<PowerOutcome> Run(PowerAction action, const std::vector<DeviceInfo>& devices,
                                  const Progress& progress = {}) const;

private:
    PowerOutcome Send(PowerAction action, const DeviceInfo& device) const;

    const DeviceCache& m_cache;
    PowerLibraryCall m_send;
    Settings m_settings;
    int m_parallel;
};

}  // namespace zelvar::cli
