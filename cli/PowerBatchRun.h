#pragma once

#include <functional>
#include <string>
#include <vector>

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
    // False when the device's history entry could not be written (with its last activity).
    bool recorded = true;
};

// Sends one power command to each device through one batch call on the calling thread, with up
// to `inFlight` requests waiting for an answer at once. Credentials and the result rule are the
// window's; every success gets the time it ended as last activity, and once the run is over those
// times alone are written to the devices' rows, all over one connection. With inFlight 1 the
// devices go one after another in the order given, as the window's run does. The log is left to
// the command, which folds it once when it is done.
class PowerBatchRun {
public:
    // With an author, each device's command gets a history entry, written in the transaction of
    // the last activities (or on its own when no device succeeded).
    PowerBatchRun(const DeviceCache& cache, PowerBatchCall batch, int inFlight,
                  const HistoryAuthor* author = nullptr);

    // Called after each device, on the calling thread, one call at a time.
    using Progress = std::function<void(const PowerOutcome& outcome, int finished)>;

    // The outcomes in the order of `devices`.
    std::vector<PowerOutcome> Run(PowerAction action, const std::vector<DeviceInfo>& devices,
                                  const Progress& progress = {}) const;

private:
    const DeviceCache& m_cache;
    PowerBatchCall m_batch;
    int m_inFlight;
    const HistoryAuthor* m_author;
};

}  // namespace zelvar::cli
