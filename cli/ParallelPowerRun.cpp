/*
 * Sends a power command to many devices over a small pool of threads and collects one outcome per
 * device. Run hands out device indexes through a shared counter, and Send makes the library call,
 * classifies the answer and stores the activity time of a success. Logging and progress are
 * serialized by a mutex, while the library calls overlap.
 */
#include "cli/ParallelPowerRun.h"

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "common/LocalTime.h"
#include "common/Utf.h"
#include "power/PowerReason.h"

namespace zelvar::cli {

namespace {

void LogOutcome(PowerAction action, const PowerOutcome& outcome) {
    LogPowerResult(outcome.device.sn, action, outcome.result);
}

}  // namespace

// The cache is held by reference and must outlive this object. A parallel of 0 or less becomes 1,
// which also keeps a negative number from turning huge when Run converts it to an unsigned count.
ParallelPowerRun::ParallelPowerRun(const DeviceCache& cache, PowerLibraryCall send,
                                   Settings settings, int parallel)
    : m_cache(cache),
      m_send(std::move(send)),
      m_settings(std::move(settings)),
      m_parallel(std::max(1, parallel)) {}

std::vector<PowerOutcome> ParallelPowerRun::Run(PowerAction action,
                                                const std::vector<DeviceInfo>& devices,
                                                const Progress& progress) const {
    std::vector<PowerOutcome> outcomes(devices.size());
    std::atomic<std::size_t> next{0};
    std::mutex reportMutex;
    int finished = 0;
    // Each thread takes the next device not yet taken, so calls start in the order given.
    const auto work = [&] {
        // The atomic increment gives each index to one thread only. The counter ends beyond the
        // last device, which the bound check absorbs.
        for (std::size_t i = next++; i < devices.size(); i = next++) {
            // Needs no lock: the vector has its full size already and each thread writes only its
            // own element.
            outcomes[i] = Send(action, devices[i]);
            // Guards the count, the log line and the callback, so a slow callback holds up other
            // threads that have finished a device.
            std::lock_guard lock(reportMutex);
            LogOutcome(action, outcomes[i]);
            ++finished;
            if (progress) {
                progress(outcomes[i], finished);
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(m_parallel, devices.size());
    std::vector<std::thread> pool;
    pool.reserve(threads);
    // Starts at 1 because the calling thread is a worker too: parallel 4 with 2 devices gives 2
    // workers, one of them in the pool. With no devices the pool stays empty and work() returns at
    // once.
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    // All threads must end before the outcomes are returned, as they write to locals of this
    // function.
    for (std::thread& thread : pool) {
        thread.join();
    }
    // Once for the whole run rather than after each device's time.
    m_cache.FoldLog();
    return outcomes;
}

PowerOutcome ParallelPowerRun::Send(PowerAction action, const DeviceInfo& device) const {
    PowerOutcome outcome{device, {}, true};
    const std::string address = ToUtf8(device.ip);
    const std::string& credential = PowerCredentialFor(device, m_settings);
    int status = 0;
    char message[kPowerMessageBufferSize] = {};
    PowerLibraryDetail detail;
    // The steady clock measures the duration because changes to the system time do not affect it;
    // the activity time below needs the calendar clock.
    const auto started = std::chrono::steady_clock::now();
    const int code = m_send(address.c_str(), static_cast<int>(action), &status, message,
                            kPowerMessageBufferSize, credential.c_str(), &detail);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    outcome.result = ClassifyPowerCall(code, status, detail);
    outcome.result.elapsedMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    outcome.result.ip = device.ip;
    if (outcome.result.success) {
        SetLastActivity(outcome.device, static_cast<int64_t>(std::time(nullptr)));
        // Only the time: the rest of the row may have been edited (by the window, say) since
        // the devices were loaded, and a deleted row stays deleted.
        outcome.stored = static_cast<bool>(m_cache.StoreLastActivity(outcome.device));
    }
    return outcome;
}

}  // namespace zelvar::cli
