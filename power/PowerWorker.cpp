#include "power/PowerWorker.h"

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "power/PowerHistory.h"
#include "power/PowerStatus.h"

namespace zelvar {

PowerWorker::PowerWorker(SharedPowerJob& job, SharedDeviceMap& devices, CacheWriter& cache,
                         IPowerHost& host, PowerLibraryCall send, Settings settings)
    : m_job(job),
      m_devices(devices),
      m_cache(cache),
      m_host(host),
      m_send(std::move(send)),
      m_settings(std::move(settings)) {}

bool PowerWorker::Run(const std::atomic<bool>& stop, PowerRunWatch* watch) const {
    // The job cannot be replaced during a run, so its not-done entries are taken once.
    const auto pending = m_job.With([](const PowerJob& job) {
        std::vector<std::pair<std::u16string, PowerAction>> entries;
        for (const auto& [sn, entry] : job) {
            if (!entry.done) {
                entries.emplace_back(sn, entry.action);
            }
        }
        return entries;
    });

    const int total = static_cast<int>(pending.size());
    int position = 0;
    int succeeded = 0;
    bool anyFailed = false;
    std::u16string lastSerial;
    std::u16string suffix;
    for (const auto& [sn, action] : pending) {
        if (stop.load()) {
            return true;
        }
        ++position;
        lastSerial = sn;
        const std::optional<PowerResult> result = Send(sn, action, watch);
        if (!result) {
            return false;
        }
        Report(sn, action, *result);
        // Every command sent has its entry; a success's goes with its last activity.
        HistoryEntry entry = m_cache.Entry(PowerHistoryAction(action));
        DescribePowerResult(entry, sn, *result);
        if (result->success) {
            ++succeeded;
            RecordSuccess(sn, std::move(entry));
        } else {
            anyFailed = true;
            m_cache.Record(std::move(entry));
        }
        suffix = WordsOf(action).suffix;
        m_host.Progress(
            PowerStatusText(total, position, WordsOf(action).progressVerb, true, false, sn));
    }

    m_host.RunFinished(anyFailed,
                       PowerStatusText(total, succeeded, PowerResultVerb(suffix, total, anyFailed),
                                       false, anyFailed, lastSerial));
    return true;
}

std::optional<PowerResult> PowerWorker::Send(const std::u16string& sn, PowerAction action,
                                             PowerRunWatch* watch) const {
    // A scan may have emptied the map since the job was made; such a device is not invented.
    const auto record = m_devices.With([&](const DeviceMap& devices) -> std::optional<DeviceInfo> {
        const DeviceInfo* found = devices.Find(sn);
        return found ? std::optional<DeviceInfo>(*found) : std::nullopt;
    });
    if (!record) {
        PowerResult unknown;
        unknown.reason = PowerReason::UnknownDevice;
        return unknown;
    }
    // Everything the call uses is this thread's own: the owner may be gone when it returns.
    const PowerLibraryCall send = m_send;
    const Settings settings = m_settings;
    if (watch != nullptr) {
        watch->BeginCall();
    }
    PowerResult result = SendPowerCommand(send, *record, action, settings);
    if (watch != nullptr && !watch->EndCall()) {
        return std::nullopt;
    }
    return result;
}

void PowerWorker::Report(const std::u16string& sn, PowerAction action,
                         const PowerResult& result) const {
    m_job.With([&](PowerJob& job) {
        if (const auto it = job.find(sn); it != job.end()) {
            it->second.last = result;
        }
    });
    LogPowerResult(sn, action, result);
    m_host.DeviceResult(sn, result);
}

void PowerWorker::RecordSuccess(const std::u16string& sn, HistoryEntry entry) const {
    m_job.With([&](PowerJob& job) {
        if (const auto it = job.find(sn); it != job.end()) {
            it->second.done = true;
        }
    });
    DeviceInfo stamp;
    SetLastActivity(stamp, static_cast<int64_t>(time(nullptr)));
    const std::u16string now = stamp.lastActivity;
    const bool known = m_devices.With([&](DeviceMap& devices) {
        DeviceInfo* found = devices.Find(sn);
        if (found != nullptr) {
            CopyLastActivity(stamp, *found);
        }
        return found != nullptr;
    });
    m_host.DeviceSucceeded(sn, now);
    // A record that vanished during the call (a scan cleared the map) stays out of the cache too.
    if (known) {
        StoreCurrent(sn, std::move(entry));
    } else {
        m_cache.Record(std::move(entry));
    }
}

// Only the last activity, written over the row that is in the file then, queued under the map's
// lock: the user's edits and Deletes reach the cache before or after it just as they changed the
// map, and a row another program deleted or tagged meanwhile is not brought back or reverted.
void PowerWorker::StoreCurrent(const std::u16string& sn, HistoryEntry entry) const {
    m_devices.With([&](const DeviceMap& devices) {
        if (const DeviceInfo* found = devices.Find(sn)) {
            m_cache.StoreLastActivity(*found, {std::move(entry)});
        } else {
            m_cache.Record(std::move(entry));
        }
    });
}

}  // namespace zelvar
