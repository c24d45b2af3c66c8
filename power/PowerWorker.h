#pragma once

#include <atomic>
#include <optional>

#include "common/Settings.h"
#include "devices/CacheWriter.h"
#include "devices/SharedDeviceMap.h"
#include "power/IPowerHost.h"
#include "power/PowerLibrary.h"
#include "power/PowerRunWatch.h"
#include "power/SharedPowerJob.h"

namespace zelvar {

// One power run: the command to every job entry not done, in key order, one library call after
// another, then the result in the status line.
// Thread contract: Run executes on the calling thread (the run's own thread). It reaches the job
// and the device map only through their locks, never holding one while it calls the library or
// the host, and the window only through the host. Everything passed in must outlive Run, or
// the owner must have given up on the run through its watch.
class PowerWorker {
public:
    PowerWorker(SharedPowerJob& job, SharedDeviceMap& devices, CacheWriter& cache, IPowerHost& host,
                PowerLibraryCall send, Settings settings);

    // `stop` is read before each device: once it is set the run ends after the device in hand,
    // without the result report, so that a closing window waits for one library call at most.
    // With a watch, each library call is marked in it; when the owner gives up on the run during
    // a call, Run returns false as soon as the call returns, without touching this object or
    // anything passed in (only the watch, which the caller keeps alive). True otherwise.
    bool Run(const std::atomic<bool>& stop, PowerRunWatch* watch = nullptr) const;

private:
    // The device's result; UnknownDevice without a library call when the serial number is no
    // longer in the map; nothing when the owner gave up on the run during the call.
    std::optional<PowerResult> Send(const std::u16string& sn, PowerAction action,
                                    PowerRunWatch* watch) const;
    // Keeps the result with the job entry, logs it and tells the host.
    void Report(const std::u16string& sn, PowerAction action, const PowerResult& result) const;
    void RecordSuccess(const std::u16string& sn, HistoryEntry entry) const;
    void StoreCurrent(const std::u16string& sn, HistoryEntry entry) const;

    SharedPowerJob& m_job;
    SharedDeviceMap& m_devices;
    CacheWriter& m_cache;
    IPowerHost& m_host;
    PowerLibraryCall m_send;
    Settings m_settings;
};

}  // namespace zelvar
