#pragma once

namespace zelvar {

// The threads of power runs that were given up on while inside a library call (see
// PowerRunner::StopWithin), from the moment they are given up on to the end of the process.
//
// Such a thread keeps per-thread state of libcrypto (the library call seals its request and
// draws random bytes). Left alone it would free that state in its thread-exit handlers, which
// race with libcrypto's own clean-up at process exit: a thread ending after that clean-up frees
// nothing, and LeakSanitizer rightly reports the state as lost. So the thread releases the state
// itself (OPENSSL_thread_stop) when its call returns, and the process end does not race it: an
// exit handler, run before libcrypto's, closes the way out, waiting for a release in progress;
// a thread whose call returns after that waits for the end of the process instead of ending.
// Still running, its state stays reachable from its own thread, as it honestly is.
//
// All members are thread-safe.
class AbandonedRuns {
public:
    // The owner, when it gives up on a run (before the run's thread can return from its call).
    static void Enter();
    // The given-up run's thread, once its call has returned, as its last step: returns when its
    // libcrypto state is released, or never when the process is ending.
    static void Leave();

    // How many given-up threads are still in a library call or waiting for the end.
    static int Count();
    // How many of them wait for the end of the process.
    static int WaitingForEnd();
};

}  // namespace zelvar
