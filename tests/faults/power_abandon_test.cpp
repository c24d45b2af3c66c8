// A power run whose library call does not return while its owner stops it: the owner gives up
// on it after the time it allows, may then destroy the runner and everything the run was given,
// and the call, returning later, touches none of it. Without the window, so that it also runs
// under ThreadSanitizer.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "devices/DeviceCache.h"
#include "devices/SharedDeviceMap.h"
#include "power/AbandonedRuns.h"
#include "power/PowerRunner.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;

// The window's side of a run, with nothing to show.
class SilentHost : public IPowerHost {
public:
    void RunStarted(const std::u16string&) override {}
    void Progress(const std::u16string&) override {}
    void DeviceSucceeded(const std::u16string&, const std::u16string&) override {}
    void DeviceResult(const std::u16string&, const PowerResult&) override {}
    void RunFinished(bool, const std::u16string&) override {}
};

// A library call that waits until it is let go, and tells when it has been entered and when it
// has returned. Shared with the call, so it outlives whatever the call outlives.
struct HeldCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool returned = false;

    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, predicate);
    }
};

// Like the real library, the call leaves libcrypto state on its thread before it waits.
PowerLibraryCall CallOf(std::shared_ptr<HeldCall> held) {
    return [held](const char*, int, int* status, char*, int, const char*, PowerLibraryDetail*) {
        unsigned char id[16];
        if (RAND_bytes(id, sizeof id) != 1) {
            *status = -1;
            return -1;
        }
        std::unique_lock lock(held->mutex);
        held->entered = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        held->returned = true;
        held->changed.notify_all();
        *status = 0;
        return 0;
    };
}

// A runner with a map, a cache and a host of its own, all on the heap so that a test can destroy
// them while a call is still held.
template <class Predicate>
bool Eventually(Predicate predicate) {
    for (int i = 0; i < 1000 && !predicate(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return predicate();
}

struct Rig {
    test::TempFolder folder;
    std::shared_ptr<HeldCall> held = std::make_shared<HeldCall>();
    std::unique_ptr<DeviceCache> cache =
        std::make_unique<DeviceCache>((folder.Path() / "cache.db").string());
    std::unique_ptr<CacheWriter> writes = std::make_unique<CacheWriter>(*cache);
    std::unique_ptr<SharedDeviceMap> devices = std::make_unique<SharedDeviceMap>();
    std::unique_ptr<SilentHost> host = std::make_unique<SilentHost>();
    std::unique_ptr<PowerRunner> runner =
        std::make_unique<PowerRunner>(*devices, *writes, *host, CallOf(held), Settings{});

    Rig() {
        DeviceMap ignored;
        cache->Load(ignored);
        for (const std::u16string sn : {u"A1", u"A2"}) {
            DeviceInfo device;
            device.sn = sn;
            device.ip = u"10.0.0.1";
            devices->With([&](DeviceMap& map) { map.Assign(device); });
            cache->Store(device);
        }
    }

    std::u16string CachedTime(const std::u16string& sn) const {
        if (writes) writes->WaitIdle();
        DeviceMap loaded;
        DeviceCache((folder.Path() / "cache.db").string()).Load(loaded);
        const DeviceInfo* found = loaded.Find(sn);
        return found ? found->lastActivity : u"<missing>";
    }
};

TEST(PowerAbandon, StuckCallIsGivenUpOnAndTouchesNothingWhenItReturns) {
    Rig rig;
    ASSERT_TRUE(rig.runner->StartCommand(PowerAction::Off, {u"A1", u"A2"}));
    ASSERT_TRUE(rig.held->WaitFor([&] { return rig.held->entered; }));

    EXPECT_FALSE(rig.runner->StopWithin(100ms));
    EXPECT_FALSE(rig.runner->IsRunning());
    EXPECT_FALSE(rig.held->returned);
    rig.runner.reset();
    rig.host.reset();
    rig.devices.reset();
    rig.writes.reset();
    rig.cache.reset();

    rig.held->Release();
    ASSERT_TRUE(rig.held->WaitFor([&] { return rig.held->returned; }));
    std::this_thread::sleep_for(200ms);  // room for a wrong touch, for the sanitizers to see
    EXPECT_EQ(rig.CachedTime(u"A1"), u"");
    EXPECT_EQ(rig.CachedTime(u"A2"), u"");
}

TEST(PowerAbandon, CallThatReturnsInTimeIsWaitedForAndRecorded) {
    Rig rig;
    ASSERT_TRUE(rig.runner->StartCommand(PowerAction::Off, {u"A1", u"A2"}));
    ASSERT_TRUE(rig.held->WaitFor([&] { return rig.held->entered; }));
    std::jthread answer([held = rig.held] {
        std::this_thread::sleep_for(50ms);
        held->Release();
    });

    EXPECT_TRUE(rig.runner->StopWithin(10s));
    EXPECT_FALSE(rig.runner->IsRunning());
    // The device in hand is recorded; the run ends before the next one.
    const PowerJob job = rig.runner->Job();
    EXPECT_TRUE(job.at(u"A1").done);
    EXPECT_FALSE(job.at(u"A2").done);
    EXPECT_NE(rig.CachedTime(u"A1"), u"");
    EXPECT_EQ(rig.CachedTime(u"A2"), u"");
}

TEST(PowerAbandon, GivenUpThreadReleasesItsStateAndLeavesWhenItsCallReturns) {
    Rig rig;
    const int before = AbandonedRuns::Count();
    ASSERT_TRUE(rig.runner->StartCommand(PowerAction::Off, {u"A1"}));
    ASSERT_TRUE(rig.held->WaitFor([&] { return rig.held->entered; }));
    ASSERT_FALSE(rig.runner->StopWithin(0ms));
    EXPECT_EQ(AbandonedRuns::Count(), before + 1);

    rig.held->Release();
    EXPECT_TRUE(Eventually([&] { return AbandonedRuns::Count() == before; }));
    EXPECT_EQ(AbandonedRuns::WaitingForEnd(), 0);
}

// Set before libcrypto starts, so that it runs after libcrypto's clean-up at exit: only then
// does the given-up call return, as when the process ends while a device stays silent.
std::shared_ptr<HeldCall> g_heldAtExit;

void ReturnCallAfterCryptoCleanUp() {
    g_heldAtExit->Release();
    // The thread must not end (its libcrypto state would be lost, and the leak check sees
    // that), nor touch libcrypto: it waits for the end of the process.
    if (!Eventually([] { return AbandonedRuns::WaitingForEnd() == 1; })) {
        _exit(3);
    }
}

void EndProcessDuringGivenUpCall() {
    Rig* rig = new Rig;  // the process ends without destroying it
    g_heldAtExit = rig->held;
    std::atexit(ReturnCallAfterCryptoCleanUp);
    if (!rig->runner->StartCommand(PowerAction::Off, {u"A1"}) ||
        !rig->held->WaitFor([&] { return rig->held->entered; }) || rig->runner->StopWithin(0ms)) {
        _exit(4);
    }
    std::exit(0);
}

TEST(PowerAbandonDeathTest, CallReturningWhileProcessEndsWaitsForTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndProcessDuringGivenUpCall(), ::testing::ExitedWithCode(0), "");
}

TEST(PowerAbandon, StopWithinWithoutRunReturnsAndNoRunStartsAfter) {
    Rig rig;
    EXPECT_TRUE(rig.runner->StopWithin(0ms));
    EXPECT_FALSE(rig.runner->StartCommand(PowerAction::Off, {u"A1"}));
    EXPECT_FALSE(rig.held->entered);
}

}  // namespace
}  // namespace zelvar::test
