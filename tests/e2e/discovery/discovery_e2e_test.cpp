// The discovery worker against real zelvar-agent processes, inside a private network namespace
// whose loopback also carries 127.0.0.2.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "common/Utf.h"
#include "discovery/DiscoveryWorker.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/CacheFolder.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TimeBounds.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;

const Settings& TestSettings() {
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}

// Agents started for one test; all are ended when it ends.
class Agents {
public:
    AgentProcess& Start(std::vector<std::string> arguments) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(TestSettings().discoveryPort));
        m_agents.push_back(std::make_unique<AgentProcess>(std::move(arguments)));
        EXPECT_TRUE(m_agents.back()->Start()) << m_agents.back()->ErrorOutput();
        return *m_agents.back();
    }

private:
    std::vector<std::unique_ptr<AgentProcess>> m_agents;
};

// The sources (address:port) of the get-config requests the agent heard, from its --verbose log.
std::vector<std::string> RequestSources(const AgentProcess& agent) {
    static const std::string marker = "get-config from ";
    const std::string log = agent.ErrorOutput();
    std::vector<std::string> sources;
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        const std::size_t begin = at + marker.size();
        std::string source =
            log.substr(begin, log.find_first_not_of("0123456789.:", begin) - begin);
        if (!source.empty() && source.back() == ':') source.pop_back();  // "...:port: ..."
        sources.push_back(source);
    }
    return sources;
}

// Waits (bounded, only as a guard against a hang) until the agent has logged `count` requests.
bool WaitForRequests(const AgentProcess& agent, std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
        if (RequestSources(agent).size() >= count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class DiscoveryEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_worker) m_worker->Stop();
    }

    void StartWorker(int limit = 10, std::chrono::milliseconds window = 1500ms,
                     std::vector<std::u16string> addresses = {u"127.0.0.1"}) {
        DiscoveryOptions options;
        options.localAddresses = std::move(addresses);
        options.key = TestSettings().discoveryKey;
        options.iv = TestSettings().discoveryIv;
        options.port = TestSettings().discoveryPort;
        options.answerLimit = limit;
        options.window = window;
        m_worker = std::make_unique<DiscoveryWorker>(m_devices, m_cache.Writes(), m_host, options);
    }

    // The window's Scan Device: clear cache and map, hand the old map over, wait for the end.
    void ScanAndWait() {
        m_cache.Writes().Clear();
        DeviceMap previous = m_devices.With([](DeviceMap& map) {
            DeviceMap before = map;
            map.Clear();
            return before;
        });
        ASSERT_TRUE(m_worker->RequestScan(std::move(previous)));
        ASSERT_TRUE(m_host.WaitForScans(++m_scans));
    }

    std::set<std::string> Serials() const {
        std::set<std::string> serials;
        for (const auto& entry : m_devices.Snapshot()) serials.insert(ToUtf8(entry.first));
        return serials;
    }
    std::string Ip(const std::u16string& sn) const {
        const DeviceMap map = m_devices.Snapshot();
        const DeviceInfo* device = map.Find(sn);
        return device != nullptr ? ToUtf8(device->ip) : "<missing>";
    }
    DeviceMap Cached() const { return m_cache.Rows(); }

    CacheFolder m_cache;
    SharedDeviceMap m_devices;
    RecordingHost m_host{m_devices};
    std::unique_ptr<DiscoveryWorker> m_worker;
    std::size_t m_scans = 0;
};

TEST_F(DiscoveryEndToEnd, WiredWirelessBothAndTheReservedAddress) {
    Agents agents;
    agents.Start({"--serial", "WIRED", "--address", "127.0.1.1"});
    agents.Start({"--serial", "AIR", "--address", "127.0.1.2", "--wired", "192.168.0.100",
                  "--wireless", "10.0.0.8"});
    agents.Start({"--serial", "BOTH", "--address", "127.0.1.3", "--wireless", "10.0.0.9"});
    agents.Start({"--serial", "HIDDEN", "--address", "127.0.1.4", "--wired", "192.168.0.100"});
    agents.Start(
        {"--serial", "NET", "--address", "127.0.1.5", "--kind", "network", "--wired", "none"});
    agents.Start({"--serial", "PADDED", "--address", "127.0.1.6", "--pkcs7"});
    agents.Start({"--serial", "WRONGKEY", "--address", "127.0.1.7", "--wrong-key"});
    StartWorker();
    ScanAndWait();

    EXPECT_EQ(Serials(),
              (std::set<std::string>{"AIR_WIFI", "BOTH", "BOTH_WIFI", "NET", "PADDED", "WIRED"}));
    EXPECT_EQ(Ip(u"WIRED"), "127.0.1.1");
    EXPECT_EQ(Ip(u"AIR_WIFI"), "10.0.0.8");
    EXPECT_EQ(Ip(u"BOTH"), "127.0.1.3");
    EXPECT_EQ(Ip(u"BOTH_WIFI"), "10.0.0.9");
    EXPECT_EQ(Ip(u"NET"), "127.0.1.5");  // no IPaddress: the answer's source address
    EXPECT_EQ(Cached(), m_devices.Snapshot());
    // One event per record stored, in arrival order, then the end.
    std::vector<std::string> calls = m_host.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "finished");
    calls.pop_back();
    std::set<std::string> stored;
    for (const std::string& call : calls) stored.insert(call);
    std::set<std::string> expected;
    for (const std::string& sn : Serials()) expected.insert("stored " + sn);
    EXPECT_EQ(calls.size(), expected.size());
    EXPECT_EQ(stored, expected);
}

TEST_F(DiscoveryEndToEnd, ElevenAgentsWithLimitTenGiveTen) {
    Agents agents;
    std::set<std::string> all;
    for (int i = 1; i <= 11; ++i) {
        const std::string sn = "A" + std::to_string(i);
        all.insert(sn);
        agents.Start({"--serial", sn, "--address", "127.0.2." + std::to_string(i)});
    }
    StartWorker(10);
    ScanAndWait();
    const std::set<std::string> found = Serials();
    EXPECT_EQ(found.size(), 10u);
    EXPECT_TRUE(std::includes(all.begin(), all.end(), found.begin(), found.end()));
    EXPECT_EQ(Cached().Count(), 10u);
}

TEST_F(DiscoveryEndToEnd, DebugLimitTakesABurstOf999) {
    Agents agents;
    agents.Start({"--prefix", "P", "--count", "999", "--address", "127.0.10.1"});
    // Answers well after the burst, so it finds no place left.
    agents.Start({"--serial", "EXTRA", "--address", "127.0.9.1", "--delay", "1000"});
    StartWorker(999, 3000ms);
    ScanAndWait();
    const std::set<std::string> found = Serials();
    EXPECT_EQ(found.size(), 999u);
    EXPECT_EQ(found.count("EXTRA"), 0u);
    EXPECT_EQ(Cached().Count(), 999u);
}

// Another program holds cache.db locked for the whole window while ten agents answer at once:
// every answer is read and shown, and the records are stored (after a log line) once the lock
// goes. Before, each store waited out the busy timeout between reads and most answers were lost.
TEST_F(DiscoveryEndToEnd, ACacheLockedForTheWholeWindowLosesNoAnswer) {
    const LogCapture log(LogCategory::Cache);
    Agents agents;
    std::set<std::string> all;
    for (int i = 1; i <= 10; ++i) {
        const std::string sn = "K" + std::to_string(i);
        all.insert(sn);
        all.insert(sn + "_WIFI");
        agents.Start({"--serial", sn, "--address", "127.0.11." + std::to_string(i), "--wireless",
                      "10.0.11." + std::to_string(i)});
    }
    StartWorker(10, DiscoveryOptions{}.window);
    auto locker =
        std::make_unique<LockingProcess>(m_cache.File(), LockingProcess::Kind::WholeFileLock);
    ASSERT_TRUE(locker->Locked());
    ScanAndWait();
    EXPECT_EQ(Serials(), all);
    ASSERT_EQ(m_host.Refills().size(), 1u);
    EXPECT_EQ(m_host.Refills().at(0), m_devices.Snapshot());
    EXPECT_FALSE(log.Matching({"cache.db", "wait for the file"}).empty());

    locker.reset();
    EXPECT_EQ(Cached(), m_devices.Snapshot());
    EXPECT_EQ(log.Matching({"given up"}), std::vector<std::string>{});
}

TEST_F(DiscoveryEndToEnd, AGarbageDatagramTakesAPlace) {
    Agents agents;
    agents.Start({"--serial", "JUNK", "--address", "127.0.3.1", "--garbage"});
    agents.Start({"--prefix", "G", "--count", "3", "--address", "127.0.3.10", "--delay", "300"});
    StartWorker(3);
    ScanAndWait();
    EXPECT_EQ(Serials().size(), 2u);
    EXPECT_EQ(Serials().count("JUNK"), 0u);
}

TEST_F(DiscoveryEndToEnd, AnAgentHeardOnTwoAddressesUsesTwoPlaces) {
    Agents agents;
    AgentProcess& twice = agents.Start(
        {"--serial", "TWO", "--address", "127.0.4.1", "--wireless", "10.0.4.1", "--verbose"});
    agents.Start({"--serial", "SLOW", "--address", "127.0.4.2", "--delay", "500"});
    StartWorker(2, 1500ms, {u"127.0.0.1", u"127.0.0.2"});
    ScanAndWait();
    std::set<std::string> hosts;
    for (const std::string& source : RequestSources(twice)) {
        hosts.insert(source.substr(0, source.find(':')));
    }
    EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(Serials(), (std::set<std::string>{"TWO", "TWO_WIFI"}));
}

TEST_F(DiscoveryEndToEnd, ScanReportPerLocalAddress) {
    Agents agents;
    agents.Start({"--serial", "GOOD", "--address", "127.0.8.1"});
    agents.Start({"--serial", "BADKEY", "--address", "127.0.8.2", "--wrong-key"});
    // Answers after the first four datagrams have used every place.
    agents.Start({"--serial", "LATE", "--address", "127.0.8.3", "--delay", "500"});
    StartWorker(4, 1500ms, {u"127.0.0.1", u"10.9.9.9", u"127.0.0.2"});
    ScanAndWait();

    // Each agent hears the request from both usable addresses and answers each on its socket.
    EXPECT_EQ(Serials(), (std::set<std::string>{"GOOD"}));
    const ScanReport report = m_host.Reports().at(0);
    EXPECT_TRUE(report.limitReached);
    ASSERT_EQ(report.interfaces.size(), 3u);
    for (std::size_t i : {0u, 2u}) {
        const InterfaceReport& got = report.interfaces[i];
        SCOPED_TRACE(ToUtf8(got.address));
        EXPECT_TRUE(got.sent);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.datagrams, 3);
        EXPECT_EQ(got.taken, 1);
        EXPECT_EQ(got.unreadable, 1);
        EXPECT_EQ(got.overLimit, 1);
    }
    const InterfaceReport& unusable = report.interfaces[1];
    EXPECT_EQ(unusable.address, u"10.9.9.9");
    EXPECT_FALSE(unusable.sent);
    EXPECT_EQ(unusable.error, "bind 10.9.9.9:0: Cannot assign requested address");
    EXPECT_EQ(unusable.datagrams, 0);
}

TEST_F(DiscoveryEndToEnd, ALateAnswerIsReadByTheNextScanOnTheSameSocket) {
    Agents agents;
    AgentProcess& listener =
        agents.Start({"--serial", "FIRST", "--address", "127.0.5.1", "--verbose"});
    StartWorker(10);
    ScanAndWait();
    EXPECT_EQ(Serials(), (std::set<std::string>{"FIRST"}));

    // An answer that arrives between scans, at the socket the first request came from.
    const std::vector<std::string> sources = RequestSources(listener);
    ASSERT_EQ(sources.size(), 1u);
    agents.Start(
        {"--serial", "LATE", "--address", "127.0.5.2", "--send-to", sources[0], "--silent"});
    ScanAndWait();

    const std::vector<std::string> after = RequestSources(listener);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1], after[0]);  // the worker and its socket were reused
    EXPECT_EQ(Serials(), (std::set<std::string>{"FIRST", "LATE"}));
}

TEST_F(DiscoveryEndToEnd, TagsSurviveAScanForDevicesThatAnswerAgain) {
    Agents agents;
    agents.Start({"--serial", "KEEP", "--address", "127.0.6.1"});
    auto gone = std::make_unique<AgentProcess>(
        std::vector<std::string>{"--serial", "GONE", "--address", "127.0.6.2", "--port",
                                 std::to_string(TestSettings().discoveryPort)});
    ASSERT_TRUE(gone->Start());
    StartWorker();
    ScanAndWait();
    ASSERT_EQ(Serials(), (std::set<std::string>{"GONE", "KEEP"}));

    // The user tags both (as Add Tags does: map and cache); one of them then goes away.
    for (const char16_t* sn : {u"KEEP", u"GONE"}) {
        DeviceInfo tagged = m_devices.With([&](DeviceMap& map) {
            DeviceInfo& device = map.LookupOrInsert(sn);
            device.tags = u"rack 7;o'brien";
            device.lastActivity = u"2024-02-29 23:59:59";
            return device;
        });
        m_cache.Writes().Store(tagged);
    }
    gone.reset();
    ScanAndWait();

    EXPECT_EQ(Serials(), (std::set<std::string>{"KEEP"}));
    const DeviceMap cached = Cached();
    ASSERT_NE(cached.Find(u"KEEP"), nullptr);
    EXPECT_EQ(cached.Find(u"KEEP")->tags, u"rack 7;o'brien");
    EXPECT_EQ(cached.Find(u"KEEP")->lastActivity, u"2024-02-29 23:59:59");
    EXPECT_EQ(cached, m_devices.Snapshot());
}

TEST_F(DiscoveryEndToEnd, StoppingMidWindow) {
    Agents agents;
    AgentProcess& agent =
        agents.Start({"--serial", "S", "--address", "127.0.7.1", "--verbose", "--delay", "200"});
    StartWorker(10, DiscoveryOptions{}.window);
    m_cache.Writes().Clear();
    ASSERT_TRUE(m_worker->RequestScan({}));
    ASSERT_TRUE(WaitForRequests(agent, 1));
    // Stopped once the answer is in, with most of the ten-second window still to go.
    ASSERT_TRUE(m_host.WaitForCall("stored S"));
    // The window is watched in passes of at most a second; the margin is for the join on a loaded
    // machine: two seconds in all, as DiscoveryWorker::Stop says.
    const std::chrono::milliseconds bound = LimitWithMargin(1s, 1s);
    const auto before = std::chrono::steady_clock::now();
    auto stopping = std::async(std::launch::async, [this] { m_worker->Stop(); });
    EXPECT_EQ(stopping.wait_until(before + bound), std::future_status::ready)
        << "Stop() did not return within " << bound.count() << " ms";
    stopping.get();
    std::printf("Stop() mid-window took %lld ms\n",
                Millis(std::chrono::steady_clock::now() - before));
    // The record was stored, but the scan never finished.
    EXPECT_EQ(m_host.Calls(), (std::vector<std::string>{"stored S"}));
    EXPECT_EQ(Serials(), (std::set<std::string>{"S"}));
    EXPECT_FALSE(m_worker->RequestScan({}));
}

}  // namespace
}  // namespace zelvar::test
