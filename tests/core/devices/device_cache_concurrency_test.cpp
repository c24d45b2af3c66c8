// Writers that meet: a power run stores while a scan stores, two programs share one cache.db.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/TempFolder.h"

namespace zelvar::test {
namespace {

using test::Complete;
using test::Differences;
using test::LockingProcess;
using test::Serials;
using test::TempFolder;

DeviceInfo Numbered(const std::u16string& prefix, int i) {
    return Complete({.sn = prefix + FromUtf8(std::to_string(i)),
                     .tags = u"tag " + FromUtf8(std::to_string(i)),
                     .lastActivity = u"2023-05-17 14:03:59"});
}

// Forks a child that runs body and ends as body decides; gives the child's wait status.
template <class Body>
int RunChild(Body&& body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = -1;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return status;
}

class DeviceCacheConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // glibc guards its time zone state with a lock the thread sanitizer cannot see (and with
        // TZ unset re-reads it at every conversion); with TZ set, reading the zone once before
        // any thread starts keeps the first conversions from looking racy.
        tzset();
        DeviceMap none;
        m_cache.Load(none);
    }
    DeviceMap LoadAll() const {
        DeviceMap devices;
        m_cache.Load(devices);
        return devices;
    }

    TempFolder m_folder;
    DeviceCache m_cache{m_folder.File("cache.db").string()};
};

TEST_F(DeviceCacheConcurrencyTest, ThreadsStoringAndLoadingAtOnceLoseNoStore) {
    constexpr int kWriters = 6;
    constexpr int kStoresEach = 40;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([this, w] {
            const std::u16string prefix = u"W" + FromUtf8(std::to_string(w)) + u"-";
            for (int i = 0; i < kStoresEach; ++i) {
                m_cache.Store(Numbered(prefix, i));
                m_cache.Store(Complete({.sn = u"SHARED", .tags = prefix}));
            }
        });
    }
    std::vector<size_t> seen(2);
    for (size_t& count : seen) {
        threads.emplace_back([this, &count] {
            for (int i = 0; i < 20; ++i) {
                DeviceMap devices;
                m_cache.Load(devices);
                count = std::max(count, devices.Count());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    DeviceMap expected;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kStoresEach; ++i) {
            expected.Assign(Numbered(u"W" + FromUtf8(std::to_string(w)) + u"-", i));
        }
    }
    DeviceMap loaded = LoadAll();
    ASSERT_NE(loaded.Find(u"SHARED"), nullptr);
    loaded.Erase(u"SHARED");
    EXPECT_EQ(Differences(expected, loaded), std::vector<std::string>{});
    for (size_t count : seen) {
        EXPECT_LE(count, expected.Count() + 1);
    }
}

TEST_F(DeviceCacheConcurrencyTest, TwoProcessesStoringAtOnceLoseNoStore) {
    constexpr int kStores = 100;
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < kStores; ++i) {
            m_cache.Store(Numbered(u"C", i));
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    for (int i = 0; i < kStores; ++i) {
        m_cache.Store(Numbered(u"P", i));
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
    DeviceMap expected;
    for (int i = 0; i < kStores; ++i) {
        expected.Assign(Numbered(u"P", i));
        expected.Assign(Numbered(u"C", i));
    }
    EXPECT_EQ(Differences(expected, LoadAll()), std::vector<std::string>{});
}

// A database browser left open on the file takes no lock that a writer waits for.
TEST_F(DeviceCacheConcurrencyTest, AnIdleReaderInAnotherProcessStopsNoOperation) {
    m_cache.Store(Numbered(u"A", 1));
    m_cache.Store(Numbered(u"B", 1));
    const DeviceCache impatient(m_cache.Path(), std::chrono::milliseconds(0));
    {
        const LockingProcess browser(m_folder.File("cache.db"), LockingProcess::Kind::IdleReader);
        ASSERT_TRUE(browser.Locked());
        impatient.Store(Numbered(u"C", 1));
        impatient.Remove(u"A1");
        DeviceMap loaded;
        impatient.Load(loaded);
        EXPECT_EQ(Serials(loaded), (std::vector<std::u16string>{u"B1", u"C1"}));
        impatient.Clear();
    }
    EXPECT_TRUE(LoadAll().Empty());
}

// A store is on disk when it returns: the program may die the next moment.
TEST_F(DeviceCacheConcurrencyTest, StoredRowsSurviveTheProgramBeingKilled) {
    constexpr int kStores = 200;
    const int status = RunChild([&] {
        for (int i = 0; i < kStores; ++i) {
            m_cache.Store(Numbered(u"K", i));
        }
        raise(SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    DeviceMap expected;
    for (int i = 0; i < kStores; ++i) {
        expected.Assign(Numbered(u"K", i));
    }
    EXPECT_EQ(Differences(expected, LoadAll()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelvar::test
