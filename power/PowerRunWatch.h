#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelvar {

// Lets the owner of a power run give up on it while it waits in a library call, which may block
// for the library's whole time limit, so that a closing window need not wait for it. The run's
// thread and the owner share it (the thread keeps it alive); every member is thread-safe.
class PowerRunWatch {
public:
    // The run's thread, around each library call. EndCall returns false once the owner has given
    // up on the run: the thread must then return at once, touching nothing of the run's owner.
    void BeginCall();
    bool EndCall();
    // The run's thread, as its last step when not given up on.
    void Finished();

    // The owner: waits up to `limit` for Finished. Gives up on the run and returns true when it
    // is still inside a library call by then; false when it finished, or is busy elsewhere and
    // will finish soon (the owner then joins it).
    bool WaitOrAbandon(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inCall = false;
    bool m_abandoned = false;
    bool m_finished = false;
};

}  // namespace zelvar
