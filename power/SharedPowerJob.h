#pragma once

#include <mutex>
#include <utility>

#include "power/PowerJob.h"

namespace zelvar {

// The PowerJob shared by the UI thread and the power worker: the worker writes the done flags
// while the window may read them. Every access runs inside With(), under the job's lock; keep
// the work inside short and never call the library or the window while holding it.
class SharedPowerJob {
public:
    template <class F>
    decltype(auto) With(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_job);
    }
    template <class F>
    decltype(auto) With(F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(static_cast<const PowerJob&>(m_job));
    }
    PowerJob Snapshot() const {
        return With([](const PowerJob& job) { return job; });
    }

private:
    mutable std::mutex m_mutex;
    PowerJob m_job;
};

}  // namespace zelvar
