/*
 * Starts, retries and ends power runs on one background thread. StartCommand, TryAgain and
 * RetryChosen prepare the job and derive count, verb and serial from it, then meet in
 * StartPowerRun, which claims m_running and hands the job to the worker on a new thread. Once
 * m_stop is set it stays set, so the runner cannot be used again after a stop.
 */
#include "power/PowerRunner.h"

#include <utility>

#include "power/AbandonedRuns.h"
#include "power/PowerStatus.h"

namespace zelvar {

PowerRunner::PowerRunner(SharedDeviceMap& devices, CacheWriter& cache, IPowerHost& host,
                         PowerLibraryCall send, Settings settings)
    : m_host(host), m_worker(m_job, devices, cache, host, std::move(send), std::move(settings)) {}

PowerRunner::~PowerRunner() { Stop(); }

bool PowerRunner::IsRunning() const { return m_running.load(); }

PowerJob PowerRunner::Job() const { return m_job.Snapshot(); }

bool PowerRunner::ReplaceJob(PowerJob job) {
    if (IsRunning()) {
        return false;
    }
    m_job.With([&](PowerJob& current) { current = std::move(job); });
    return true;
}

bool PowerRunner::MarkDone(const std::vector<std::u16string>& serials) {
    if (IsRunning()) {
        return false;
    }
    m_job.With([&](PowerJob& job) {
        for (const auto& sn : serials) {
            if (const auto it = job.find(sn); it != job.end()) {
                it->second.done = true;
            }
        }
    });
    return true;
}

bool PowerRunner::StartPowerRun(int count, const std::u16string& verb,
                                const std::u16string& serial) {
    // The stop flag is tested first, so a stopped runner leaves m_running alone. The exchange
    // tests and claims in one step.
    if (m_stop.load() || m_running.exchange(true)) {
        return false;
    }
    // The previous run has shown its result; its thread is at most a few steps from its end.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Called before the thread exists, so the starting text cannot arrive after the worker's first
    // Progress.
    m_host.RunStarted(
        PowerStatusText(count, 0, verb, true, false, count == 1 ? serial : std::u16string()));
    try {
        m_watch = std::make_shared<PowerRunWatch>();
        // The thread holds its own reference to the watch, which therefore outlives this runner if
        // StopWithin detaches the thread.
        m_thread = std::thread([this, watch = m_watch] {
            if (!m_worker.Run(m_stop, watch.get())) {
                // Given up on: this runner may be gone.
                AbandonedRuns::Leave();
                return;
            }
            m_running.store(false);
            watch->Finished();
        });
    } catch (...) {
        // Creating the watch or the thread can throw. Without this reset the runner would count as
        // running for good and refuse later starts.
        m_running.store(false);
        throw;
    }
    return true;
}

bool PowerRunner::StartCommand(PowerAction action, const std::vector<std::u16string>& serials) {
    PowerJob job = MakePowerJob(action, serials);
    const int count = static_cast<int>(job.size());
    // Copied out now, because the job is moved away in the next statement. An empty new job still
    // replaces the old one, but starts nothing.
    const std::u16string only = count == 1 ? job.begin()->first : std::u16string();
    if (!ReplaceJob(std::move(job)) || count == 0) {
        return false;
    }
    return StartPowerRun(count, WordsOf(action).progressVerb, only);
}

bool PowerRunner::TryAgain() {
    if (IsRunning()) {
        return false;
    }
    const auto plan = PlanTryAgain(m_job.Snapshot());
    if (!plan) {
        return false;
    }
    return StartPowerRun(plan->count, WordsOf(plan->action).progressVerb, plan->serial);
}

bool PowerRunner::RetryChosen(const std::vector<std::u16string>& chosen) {
    if (IsRunning()) {
        return false;
    }
    const auto plan = m_job.With([&](PowerJob& job) { return SelectForRetry(job, chosen); });
    if (!plan) {
        return false;
    }
    return StartPowerRun(plan->count, WordsOf(plan->action).progressVerb, plan->serial);
}

void PowerRunner::RequestStop() { m_stop.store(true); }

void PowerRunner::Wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PowerRunner::Stop() {
    RequestStop();
    Wait();
}

bool PowerRunner::StopWithin(std::chrono::milliseconds limit) {
    RequestStop();
    if (!m_thread.joinable()) {
        return true;
    }
    // A joinable thread implies a watch, since StartPowerRun sets m_watch before it creates the
    // thread.
    if (m_watch->WaitOrAbandon(limit)) {
        m_thread.detach();
        // The abandoned thread leaves without touching m_running, so it is cleared here on its
        // behalf.
        m_running.store(false);
        return false;
    }
    m_thread.join();
    return true;
}

}  // namespace zelvar
