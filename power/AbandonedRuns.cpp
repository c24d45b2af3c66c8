#include "power/AbandonedRuns.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace zelvar {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int releasing = 0;
    int waitingForEnd = 0;
    bool ending = false;
    bool exitHandlerSet = false;
};

// Never destroyed: threads may still wait on it while the process ends.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

void CloseAtExit() {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    registry.ending = true;
    registry.changed.wait(lock, [&] { return registry.releasing == 0; });
}

}  // namespace

void AbandonedRuns::Enter() {
    Registry& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        ++registry.count;
        if (registry.exitHandlerSet) {
            return;
        }
        registry.exitHandlerSet = true;
    }
    // Exit handlers run in the reverse order of their setting: libcrypto sets its clean-up when
    // it starts, so starting it first puts ours before that clean-up.
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(CloseAtExit);
}

void AbandonedRuns::Leave() {
    Registry& registry = TheRegistry();
    {
        std::unique_lock lock(registry.mutex);
        if (registry.ending) {
            ++registry.waitingForEnd;
            for (;;) {
                registry.changed.wait(lock);
            }
        }
        ++registry.releasing;
    }
    OPENSSL_thread_stop();
    std::lock_guard lock(registry.mutex);
    --registry.releasing;
    --registry.count;
    registry.changed.notify_all();
}

int AbandonedRuns::Count() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.count;
}

int AbandonedRuns::WaitingForEnd() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.waitingForEnd;
}

}  // namespace zelvar
