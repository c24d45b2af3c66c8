#pragma once

#include <atomic>

#include "common/Settings.h"
#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "power/IPowerHost.h"
#include "power/PowerLibrary.h"
#include "power/SharedPowerJob.h"

namespace zelvar {

// One power run: the command to every job entry not done, in key order, one library call after
// another, then the result in the status line.
// Thread contract: Run executes on the calling thread (the run's own thread). It reaches the job
// and the device map only through their locks, never holding one while it calls the library or
// the host, and the window only through the host. Everything passed in must outlive Run.
class PowerWorker {
public:
    PowerWorker(SharedPowerJob& job, SharedDeviceMap& devices, const DeviceCache& cache,
                IPowerHost& host, PowerLibraryCall send, Settings settings);

    // `stop` is read before each device: once it is set the run ends after the device in hand,
    // without the result report, so that a closing window waits for one library call at most.
    void Run(const std::atomic<bool>& stop) const;

private:
    // The device's success; false without a library call when the device is no longer known.
    bool Send(const std::u16string& sn, PowerAction action) const;
    void RecordSuccess(const std::u16string& sn) const;

    SharedPowerJob& m_job;
    SharedDeviceMap& m_devices;
    const DeviceCache& m_cache;
    IPowerHost& m_host;
    PowerLibraryCall m_send;
    Settings m_settings;
};

}  // namespace zelvar
