#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "power/PowerRetry.h"
#include "power/PowerWorker.h"

namespace zelvar {

// Owns the PowerJob and the thread of the power run in progress (at most one).
// Thread contract: every member is called from one owner thread (the UI thread). The run's
// thread reaches the job only under its lock, so the owner may read it at any time; the owner
// may change it only while no run is in progress (the changing members return false otherwise).
// The device map, the cache and the host must outlive the runner. Before the owner destroys the
// runner or calls Stop, the host must no longer wait for the owner's thread (see IPowerHost),
// otherwise the join waits for a call that the owner's thread can never carry out.
class PowerRunner {
public:
    PowerRunner(SharedDeviceMap& devices, CacheWriter& cache, IPowerHost& host,
                PowerLibraryCall send, Settings settings);
    ~PowerRunner();  // Stop()
    PowerRunner(const PowerRunner&) = delete;
    PowerRunner& operator=(const PowerRunner&) = delete;

    // True from the start of a run until its result has been shown.
    bool IsRunning() const;
    // A copy of the job with its done flags as they are now.
    PowerJob Job() const;

    // Replaces the whole job; false (and the job unchanged) while a run is in progress.
    bool ReplaceJob(PowerJob job);
    // Marks the entries of these exact serial numbers done; false while a run is in progress.
    bool MarkDone(const std::vector<std::u16string>& serials);

    // The common start of every run, once the job is ready: RunStarted with the first progress
    // text (position 0; the serial number only when count is 1), then the run's thread over the
    // entries not done. False, with nothing shown, while a run is in progress or after
    // Stop.
    bool StartPowerRun(int count, const std::u16string& verb, const std::u16string& serial);

    // Menu command (the selected device) and Group Action (the checked devices): a new job of
    // these devices, and a run when it is not empty. True when a run started.
    bool StartCommand(PowerAction action, const std::vector<std::u16string>& serials);
    // "Try Again": the entries not done, with the first entry's action. True when a run started.
    bool TryAgain();
    // "View Detail" after the dialog ended with consent: see SelectForRetry. True when a run
    // started.
    bool RetryChosen(const std::vector<std::u16string>& chosen);

    // Asks the run to end after the device in hand; no later run starts.
    void RequestStop();
    // Waits for the run in progress to end, if any.
    void Wait();
    // RequestStop, then Wait: returns after one library call at most.
    void Stop();
    // RequestStop, then waits up to `limit` for the run to end. A run still inside a library call
    // by then is given up on: its thread is left to end by itself when the call returns, touching
    // nothing of this runner (its device in hand is not recorded; see AbandonedRuns for how it
    // meets the end of the process). True when no run is left.
    bool StopWithin(std::chrono::milliseconds limit);

private:
    SharedPowerJob m_job;
    IPowerHost& m_host;
    PowerWorker m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::shared_ptr<PowerRunWatch> m_watch;  // of the last run
    std::thread m_thread;
};

}  // namespace zelvar
