#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/Settings.h"
#include "common/Utf.h"
#include "discovery/DiscoveryWorker.h"
#include "tests/support/CacheFiles.h"
#include "tests/support/CacheFolder.h"
#include "tests/support/DeviceRecords.h"
#include "tests/support/FakeAgent.h"
#include "tests/support/HostilePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/TimeZoneScope.h"

// Runs inside scripts/netns-run.sh --addr 127.0.0.2: loopback is the whole network.
namespace zelvar::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::AnswerJson;
using test::FakeAgent;
using test::RecordingHost;
using test::SealForTest;

// The window is watched in passes of at most a second, so a stop ends a scan within one pass; the
// margin is for the join on a loaded machine. Two seconds in all, as DiscoveryWorker::Stop says.
const std::chrono::milliseconds kStopBound = LimitWithMargin(1s, 1s);
// The ten-second window, then the storing of what the window read and the report; the margin is
// for a loaded machine, and well below the one-second pass a window that overran would add.
const std::chrono::milliseconds kWindowBound = LimitWithMargin(10s, 700ms);

class DiscoveryWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { m_worker.reset(); }

    DiscoveryOptions Options(uint16_t port, int limit = 10,
                             std::chrono::milliseconds window = 1500ms,
                             std::vector<std::u16string> addresses = {u"127.0.0.1"}) {
        DiscoveryOptions options;
        options.localAddresses = std::move(addresses);
        options.key = test::kTestKey;
        options.iv = test::kTestIv;
        options.port = port;
        options.answerLimit = limit;
        options.window = window;
        return options;
    }

    DiscoveryWorker& Start(DiscoveryOptions options) {
        m_worker = std::make_unique<DiscoveryWorker>(m_devices, m_cache.Writes(), m_host, options);
        return *m_worker;
    }

    // What the window does when Scan Device is clicked, minus the display.
    bool Scan() {
        m_cache.Writes().Clear();
        DeviceMap previous = m_devices.With([](DeviceMap& map) {
            DeviceMap before = map;
            map.Clear();
            return before;
        });
        return m_worker->RequestScan(std::move(previous));
    }

    // One scan, to its end, by a worker of its own that reports to `host`.
    void ScanOnce(RecordingHost& host, uint16_t port, int limit) {
        DiscoveryWorker worker(m_devices, m_cache.Writes(), host, Options(port, limit));
        ASSERT_TRUE(worker.RequestScan({}));
        ASSERT_TRUE(host.WaitForScans(1));
    }

    DeviceMap Cached() const { return m_cache.Rows(); }

    std::set<std::u16string> Serials() const {
        std::set<std::u16string> serials;
        for (const auto& entry : m_devices.Snapshot()) serials.insert(entry.first);
        return serials;
    }

    CacheFolder m_cache;
    SharedDeviceMap m_devices;
    RecordingHost m_host{m_devices};
    std::unique_ptr<DiscoveryWorker> m_worker;
};

// What every AnswerJson tells besides the serial number and the addresses.
const DeviceInfo kAnswered{.agentVersion = u"2.1", .model = u"ZX-1", .manufacturer = u"Zelvar"};

TEST_F(DiscoveryWorkerTest, AnswersAreMergedStoredAndShownAtTheEnd) {
    FakeAgent agent({SealForTest(AnswerJson("SN1", "10.0.0.5", "10.0.0.7")),
                     // No IPaddress: the datagram's source stands in.
                     SealForTest(R"({"action":"network-config","oobSN":"SN2","status":)"
                                 R"({"agentMode":"x","Network":{}}})")});
    Start(Options(agent.Port()));
    EXPECT_FALSE(m_worker->Started());
    ASSERT_TRUE(Scan());
    EXPECT_TRUE(m_worker->Started());
    ASSERT_TRUE(m_host.WaitForScans(1));

    const auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(requests[0].opened.rfind(R"({"epoch":")", 0), 0u);
    EXPECT_NE(requests[0].opened.find(R"(","action":"get-config"})"), std::string::npos);

    DeviceMap expected;
    expected.Assign(Complete({.sn = u"SN1", .ip = u"10.0.0.5"}, kAnswered));
    expected.Assign(Complete({.sn = u"SN1_WIFI", .ip = u"10.0.0.7"}, kAnswered));
    expected.Assign(DeviceInfo{.sn = u"SN2", .ip = u"127.0.0.1"});
    EXPECT_EQ(m_devices.Snapshot(), expected);
    EXPECT_EQ(Cached(), expected);
    // Each record is reported once it is in the map, the end after the last one.
    EXPECT_EQ(m_host.Calls(), (std::vector<std::string>{"stored SN1", "stored SN1_WIFI",
                                                        "stored SN2", "finished"}));
    EXPECT_EQ(m_host.Refills().at(0), expected);
}

TEST_F(DiscoveryWorkerTest, AnswerLimitCountsEveryDatagramRead) {
    // A JSON text of exactly 768 bytes seals into 1024 characters and is read whole; one byte
    // more and the datagram is cut at 1024 bytes, which breaks it.
    auto padded = [](const std::string& sn, std::size_t jsonBytes) {
        std::string json = AnswerJson(sn, "10.1.1.1");
        json.insert(1, R"("pad":")" + std::string(jsonBytes - json.size() - 9, 'p') + R"(",)");
        EXPECT_EQ(json.size(), jsonBytes);
        return SealForTest(json);
    };
    auto answer = [](const std::string& sn) { return SealForTest(AnswerJson(sn, "10.2.2.2")); };
    std::vector<std::string> eleven;
    std::set<std::u16string> firstTen;
    for (int i = 0; i < 11; ++i) {
        const std::string sn = "E" + std::to_string(10 + i);
        eleven.push_back(answer(sn));
        if (i < 10) firstTen.insert(std::u16string(sn.begin(), sn.end()));
    }
    const struct {
        const char* name;
        int limit;
        std::vector<std::string> replies;
        std::set<std::u16string> taken;
    } cases[] = {
        {"garbage takes a place",
         3,
         {"not base64 at all", answer("A"), answer("B"), answer("C")},
         {u"A", u"B"}},
        {"wrong key takes a place",
         2,
         {[] {
              std::string sealed;
              SealMessage("wrong key", AnswerJson("W", "1.1.1.1"), sealed, test::kTestIv);
              return sealed;
          }(),
          answer("A"), answer("B")},
         {u"A"}},
        {"eleven agents, limit ten", 10, eleven, firstTen},
        {"1024 bytes are read, more are cut",
         10,
         {padded("BIG", 768), padded("HUGE", 769)},
         {u"BIG"}},
        {"a zero byte ends the text",
         10,
         {answer("Z") + std::string(1, '\0') + "trailing", answer("Y").insert(8, 1, '\0')},
         {u"Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_devices.With([](DeviceMap& map) { map.Clear(); });
        RecordingHost host(m_devices);
        FakeAgent agent(c.replies);
        ASSERT_NO_FATAL_FAILURE(ScanOnce(host, agent.Port(), c.limit));
        std::set<std::u16string> serials = Serials();
        EXPECT_EQ(serials, c.taken);
    }
}

TEST_F(DiscoveryWorkerTest, TenAnswersWithBothAddressesGiveTwentyRecords) {
    std::vector<std::string> replies;
    for (int i = 0; i < 11; ++i) {
        replies.push_back(SealForTest(AnswerJson("D" + std::to_string(i), "10.3.0.1", "10.4.0.1")));
    }
    FakeAgent agent(replies);
    Start(Options(agent.Port()));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_EQ(m_host.Refills().at(0).Count(), 20u);
    EXPECT_EQ(Cached().Count(), 20u);
}

TEST_F(DiscoveryWorkerTest, AnsweringDevicesKeepTheirTagsOthersAreDropped) {
    FakeAgent agent({SealForTest(AnswerJson("KEPT", "10.0.0.1", "10.0.0.2")),
                     SealForTest(AnswerJson("NOW", "10.0.0.3")),
                     // The same device again: the later record wins, with the same tags.
                     SealForTest(AnswerJson("KEPT", "10.0.0.9"))});
    m_devices.With([](DeviceMap& map) {
        map.Assign(Complete({.sn = u"KEPT",
                             .tags = u"rack1;o'brien",
                             .ip = u"1.1.1.1",
                             .lastActivity = u"2024-03-01 10:00:00"},
                            kAnswered));
        map.Assign(Complete({.sn = u"GONE", .tags = u"spare", .ip = u"1.1.1.2"}, kAnswered));
        map.Assign(Complete({.sn = u"NOW", .tags = u"old tags", .ip = u"1.1.1.3"}, kAnswered));
    });
    Start(Options(agent.Port()));
    m_cache.Writes().Clear();
    DeviceMap previous = m_devices.Snapshot();
    // A record written during the scan (say by a power run) takes precedence over `previous`.
    m_devices.With([](DeviceMap& map) {
        map.Clear();
        map.Assign(Complete({.sn = u"NOW",
                             .tags = u"new tags",
                             .ip = u"1.1.1.3",
                             .lastActivity = u"2024-05-05 05:05:05"},
                            kAnswered));
    });
    ASSERT_TRUE(m_worker->RequestScan(previous));
    ASSERT_TRUE(m_host.WaitForScans(1));

    DeviceMap expected;
    expected.Assign(Complete({.sn = u"KEPT",
                              .tags = u"rack1;o'brien",
                              .ip = u"10.0.0.9",
                              .lastActivity = u"2024-03-01 10:00:00"},
                             kAnswered));
    expected.Assign(Complete({.sn = u"KEPT_WIFI", .ip = u"10.0.0.2"}, kAnswered));
    expected.Assign(Complete({.sn = u"NOW",
                              .tags = u"new tags",
                              .ip = u"10.0.0.3",
                              .lastActivity = u"2024-05-05 05:05:05"},
                             kAnswered));
    EXPECT_EQ(m_devices.Snapshot(), expected);
    EXPECT_EQ(Cached(), expected);
}

// A host that lets another program change the cache once the first record of a serial number
// is in the file, before the worker reads the next answer.
class MeddlingHost : public RecordingHost {
public:
    MeddlingHost(SharedDeviceMap& devices, CacheWriter& writes, std::u16string sn,
                 std::function<void()> meddle)
        : RecordingHost(devices),
          m_writes(writes),
          m_sn(std::move(sn)),
          m_meddle(std::move(meddle)) {}

    void RecordStored(const DeviceInfo& record) override {
        RecordingHost::RecordStored(record);
        if (record.sn != m_sn || std::exchange(m_done, true)) return;
        m_writes.WaitIdle();
        m_meddle();
    }

private:
    CacheWriter& m_writes;
    const std::u16string m_sn;
    const std::function<void()> m_meddle;
    bool m_done = false;
};

// The same device heard twice (two networks, a target and a broadcast): what another program
// stored or deleted between the two answers stays as it made it.
TEST_F(DiscoveryWorkerTest, AnotherProgramsChangeBetweenTwoAnswersIsNotUndone) {
    struct Case {
        const char* name;
        std::function<void(const DeviceCache&)> meddle;
        std::u16string tagsAfter;
    };
    const Case cases[] = {
        {"tagged",
         [](const DeviceCache& other) { ASSERT_TRUE(other.StoreTags(u"TWICE", u"new;")); },
         u"new;"},
        // Back only because it answered after the deletion, and then as a new device.
        {"deleted", [](const DeviceCache& other) { ASSERT_TRUE(other.Remove(u"TWICE")); }, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFolder cache;
        SharedDeviceMap devices;
        const DeviceCache other(cache.File().string());
        devices.With([](DeviceMap& map) {
            map.Assign(Complete({.sn = u"TWICE", .tags = u"old;", .ip = u"1.1.1.1"}, kAnswered));
        });
        FakeAgent agent({SealForTest(AnswerJson("TWICE", "10.0.0.5")),
                         SealForTest(AnswerJson("TWICE", "10.0.0.6"))});
        MeddlingHost host(devices, cache.Writes(), u"TWICE", [&] { c.meddle(other); });
        DiscoveryWorker worker(devices, cache.Writes(), host, Options(agent.Port()));
        // As the window's Scan Device: the table and the map are emptied first.
        cache.Writes().Clear();
        DeviceMap previous = devices.With([](DeviceMap& map) { return std::exchange(map, {}); });
        ASSERT_TRUE(worker.RequestScan(std::move(previous)));
        ASSERT_TRUE(host.WaitForScans(1));

        const DeviceMap rows = cache.Rows();
        ASSERT_NE(rows.Find(u"TWICE"), nullptr);
        EXPECT_EQ(rows.Find(u"TWICE")->ip, u"10.0.0.6");
        EXPECT_EQ(rows.Find(u"TWICE")->tags, c.tagsAfter);
    }
}

// A device heard again keeps the instant of its last activity, also in the hour that the end of
// daylight saving repeats, where the local text alone names two instants.
TEST_F(DiscoveryWorkerTest, CarriedOverLastActivityKeepsItsInstant) {
    const test::TimeZoneScope zone("Europe/Berlin");
    FakeAgent agent({SealForTest(AnswerJson("KEPT", "10.0.0.1"))});
    const DeviceCache cache(m_cache.File().string());
    ASSERT_TRUE(cache.Store(Complete({.sn = u"KEPT", .ip = u"1.1.1.1"}, kAnswered)));
    // The second of the two 02:30s.
    ASSERT_TRUE(test::ExecSql(m_cache.File(), "UPDATE DEVICEINFO SET LASTACTIVITY=1761442200"));
    m_devices.With([&](DeviceMap& map) { ASSERT_TRUE(cache.Load(map)); });
    Start(Options(agent.Port()));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    m_cache.Writes().WaitIdle();
    EXPECT_EQ(test::QuerySql(m_cache.File(), "SELECT SN, LASTACTIVITY FROM DEVICEINFO"),
              (test::SqlRows{{"KEPT", "1761442200"}}));
}

TEST_F(DiscoveryWorkerTest, SecondScanReusesSocketsAndReadsLateAnswers) {
    FakeAgent agent({SealForTest(AnswerJson("FIRST", "10.0.0.1"))});
    Start(Options(agent.Port(), 2));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"FIRST"}));

    // Arrives after the window closed: waits on the socket for the next scan.
    const sockaddr_in workerSocket = agent.Requests().at(0).source;
    agent.SendTo(workerSocket, SealForTest(AnswerJson("LATE", "10.0.0.2")));
    agent.SetReplies({SealForTest(AnswerJson("SECOND", "10.0.0.3")),
                      SealForTest(AnswerJson("THIRD", "10.0.0.4"))});
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(2));

    const auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].source.sin_port, requests[0].source.sin_port);
    // The counter starts again at 0; the late answer uses the first place.
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"LATE", u"SECOND"}));
    EXPECT_EQ(m_host.Calls(), (std::vector<std::string>{"stored FIRST", "finished", "stored LATE",
                                                        "stored SECOND", "finished"}));
}

TEST_F(DiscoveryWorkerTest, RequestsQueuedDuringAScanAreNotLost) {
    FakeAgent agent({SealForTest(AnswerJson("A", "10.0.0.1"))});
    Start(Options(agent.Port(), 10, 400ms));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(m_worker->RequestScan({}));
        if (i == 2) {
            ASSERT_TRUE(agent.WaitForRequests(1));
        }
    }
    ASSERT_TRUE(m_host.WaitForScans(5));
    EXPECT_EQ(agent.Requests().size(), 5u);
}

TEST_F(DiscoveryWorkerTest, EachLocalAddressSendsAndHearsOnItsOwnSocket) {
    FakeAgent agent({SealForTest(AnswerJson("TWICE", "10.0.0.1"))});
    Start(Options(agent.Port(), 10, 1500ms, {u"127.0.0.1", u"127.0.0.2"}));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    std::set<in_addr_t> sources;
    for (const auto& request : agent.Requests()) sources.insert(request.source.sin_addr.s_addr);
    EXPECT_EQ(sources, (std::set<in_addr_t>{inet_addr("127.0.0.1"), inet_addr("127.0.0.2")}));
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"TWICE"}));

    // Heard twice, it uses two places: with a limit of 2 a third device finds none.
    RecordingHost host(m_devices);
    FakeAgent other({SealForTest(AnswerJson("TWICE", "10.0.0.1"))});
    FakeAgent third;
    m_devices.With([](DeviceMap& map) { map.Clear(); });
    DiscoveryWorker limited(m_devices, m_cache.Writes(), host,
                            Options(other.Port(), 2, 1500ms, {u"127.0.0.1", u"127.0.0.2"}));
    ASSERT_TRUE(limited.RequestScan({}));
    ASSERT_TRUE(other.WaitForRequests(2));
    // Queued behind the second socket's own answer, so it is always read third.
    for (const auto& request : other.Requests()) {
        if (request.source.sin_addr.s_addr == inet_addr("127.0.0.2")) {
            third.SendTo(request.source, SealForTest(AnswerJson("THIRD", "10.0.0.3")));
        }
    }
    ASSERT_TRUE(host.WaitForScans(1));
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"TWICE"}));
}

TEST_F(DiscoveryWorkerTest, UnusableAddressesAreLeftOut) {
    FakeAgent agent({SealForTest(AnswerJson("OK", "10.0.0.1"))});
    Start(Options(agent.Port(), 10, 1500ms, {u"10.123.45.67", u"not an address", u"127.0.0.1"}));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_EQ(agent.Requests().size(), 1u);
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"OK"}));
}

TEST_F(DiscoveryWorkerTest, ReportCountsEachDatagramForTheSocketItArrivedOn) {
    // Every request gets a good answer, one sealed with another key and one that is no JSON.
    std::string wrongKey;
    SealMessage("wrong key", AnswerJson("W", "1.1.1.1"), wrongKey, test::kTestIv);
    FakeAgent agent(
        {SealForTest(AnswerJson("GOOD", "10.0.0.1")), wrongKey, SealForTest("not json")});
    const LogCapture log(LogCategory::Discovery);
    Start(Options(agent.Port(), 10, 1500ms,
                  {u"127.0.0.1", u"10.123.45.67", u"not an address", u"127.0.0.2"}));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));

    const ScanReport report = m_host.Reports().at(0);
    EXPECT_FALSE(report.limitReached);
    ASSERT_EQ(report.interfaces.size(), 4u);
    const struct {
        std::u16string address;
        bool sent;
        const char* error;
        int datagrams, taken, unreadable;
    } expected[] = {
        {u"127.0.0.1", true, "", 3, 1, 2},
        {u"10.123.45.67", false, "bind 10.123.45.67:0: Cannot assign requested address", 0, 0, 0},
        {u"not an address", false, "not an IPv4 address", 0, 0, 0},
        {u"127.0.0.2", true, "", 3, 1, 2},
    };
    for (std::size_t i = 0; i < report.interfaces.size(); ++i) {
        const InterfaceReport& got = report.interfaces[i];
        SCOPED_TRACE(ToUtf8(expected[i].address));
        EXPECT_EQ(got.address, expected[i].address);
        EXPECT_EQ(got.sent, expected[i].sent);
        EXPECT_EQ(got.error, expected[i].error);
        EXPECT_EQ(got.datagrams, expected[i].datagrams);
        EXPECT_EQ(got.taken, expected[i].taken);
        EXPECT_EQ(got.unreadable, expected[i].unreadable);
        EXPECT_EQ(got.overLimit, 0);
    }

    // One line per address and a summary; nothing sealed reaches the log.
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("127.0.0.1: sent, datagrams 3, taken 1, unreadable 2, over limit 0"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("10.123.45.67: not sent (bind 10.123.45.67:0: Cannot assign requested "
                            "address), datagrams 0"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[4].find("sent from 2 of 4 addresses, datagrams 6, taken 2, unreadable 4, "
                            "over limit 0, answer limit not reached"),
              std::string::npos)
        << lines[4];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(wrongKey), std::string::npos);
        EXPECT_EQ(line.find(test::kTestKey), std::string::npos);
    }
}

TEST_F(DiscoveryWorkerTest, TargetsGetTheRequestOnceEachFromOneSocket) {
    FakeAgent agent({SealForTest(AnswerJson("GOOD", "10.0.0.1"))});
    // As the window and zelvar take them: from the settings.
    Settings settings;
    settings.discoveryPort = agent.Port();
    settings.scanTargets = {"127.0.3.0/30", "127.0.4.9"};
    DiscoveryOptions options = DiscoveryOptions::FromSettings(settings, {}, 10);
    options.window = 1500ms;
    Start(options);
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));

    // Both hosts of the /30 and the single address, all from one socket.
    const auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.source.sin_port, requests[0].source.sin_port);
        EXPECT_NE(request.opened.find(R"("action":"get-config")"), std::string::npos);
    }
    const ScanReport report = m_host.Reports().at(0);
    EXPECT_TRUE(report.interfaces.empty());
    ASSERT_EQ(report.targets.size(), 2u);
    const struct {
        const char* target;
        int requests, sent, datagrams, taken;
    } expected[] = {
        // The answers come from 127.0.0.1, which no range holds: they count for the single
        // address nearest to it.
        {"127.0.3.0/30", 2, 2, 0, 0},
        {"127.0.4.9", 1, 1, 3, 3},
    };
    for (std::size_t i = 0; i < report.targets.size(); ++i) {
        const TargetReport& got = report.targets[i];
        SCOPED_TRACE(expected[i].target);
        EXPECT_EQ(got.target, expected[i].target);
        EXPECT_EQ(got.requests, expected[i].requests);
        EXPECT_EQ(got.sent, expected[i].sent);
        EXPECT_EQ(got.errors, 0);
        EXPECT_EQ(got.datagrams, expected[i].datagrams);
        EXPECT_EQ(got.taken, expected[i].taken);
    }
    EXPECT_EQ(Serials(), std::set<std::u16string>{u"GOOD"});
}

TEST_F(DiscoveryWorkerTest, ReportCountsWhatTheAnswerLimitDropped) {
    const struct {
        const char* name;
        int limit;
        std::vector<std::string> replies;
        int taken, unreadable, overLimit;
        bool limitReached;
    } cases[] = {
        {"places used up, then dropped",
         2,
         {"garbage", SealForTest(AnswerJson("A", "10.0.0.1")),
          SealForTest(AnswerJson("B", "10.0.0.2")), SealForTest(AnswerJson("C", "10.0.0.3"))},
         1,
         1,
         2,
         true},
        {"exactly the limit",
         2,
         {SealForTest(AnswerJson("A", "10.0.0.1")), SealForTest(AnswerJson("B", "10.0.0.2"))},
         2,
         0,
         0,
         true},
        {"below the limit", 3, {SealForTest(AnswerJson("A", "10.0.0.1"))}, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host(m_devices);
        FakeAgent agent(c.replies);
        ASSERT_NO_FATAL_FAILURE(ScanOnce(host, agent.Port(), c.limit));
        const ScanReport report = host.Reports().at(0);
        EXPECT_EQ(report.limitReached, c.limitReached);
        ASSERT_EQ(report.interfaces.size(), 1u);
        const InterfaceReport& got = report.interfaces[0];
        EXPECT_TRUE(got.sent);
        EXPECT_EQ(got.datagrams, static_cast<int>(c.replies.size()));
        EXPECT_EQ(got.taken, c.taken);
        EXPECT_EQ(got.unreadable, c.unreadable);
        EXPECT_EQ(got.overLimit, c.overLimit);
    }
}

TEST_F(DiscoveryWorkerTest, WithoutAnySocketTheScanStillEnds) {
    Start(Options(9, 10, 300ms, {}));
    const DeviceInfo old = Complete({.sn = u"OLD", .ip = u"1.1.1.1"}, kAnswered);
    m_devices.With([&](DeviceMap& map) { map.Assign(old); });
    m_cache.Writes().Store(old);
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_TRUE(m_host.Refills().at(0).Empty());
    EXPECT_TRUE(Cached().Empty());
}

TEST_F(DiscoveryWorkerTest, StopEndsAWindowEarlyWithoutEndingTheScan) {
    FakeAgent agent;
    Start(Options(agent.Port(), 10, 20s));
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(agent.WaitForRequests(1));
    const Clock::time_point start = Clock::now();
    auto stopping = std::async(std::launch::async, [this] { m_worker->Stop(); });
    EXPECT_EQ(stopping.wait_until(start + kStopBound), std::future_status::ready)
        << "Stop() did not return within " << kStopBound.count() << " ms";
    stopping.get();  // would wait out the window if the window ignored the stop
    std::printf("Stop() mid-window took %lld ms\n", Millis(Clock::now() - start));
    EXPECT_TRUE(m_host.Calls().empty());
    EXPECT_FALSE(m_worker->RequestScan({}));
    m_worker->Stop();  // a second stop is harmless
}

TEST_F(DiscoveryWorkerTest, StopAtAnyOtherMoment) {
    FakeAgent agent;
    {
        DiscoveryWorker never(m_devices, m_cache.Writes(), m_host, Options(agent.Port()));
        never.Stop();
        EXPECT_FALSE(never.Started());
        EXPECT_FALSE(never.RequestScan({}));
    }
    {
        DiscoveryWorker idle(m_devices, m_cache.Writes(), m_host, Options(agent.Port(), 10, 100ms));
        ASSERT_TRUE(idle.RequestScan({}));
        ASSERT_TRUE(m_host.WaitForScans(1));
        idle.Stop();  // waiting for a command
    }
    for (int i = 0; i < 20; ++i) {
        DiscoveryWorker starting(m_devices, m_cache.Writes(), m_host,
                                 Options(agent.Port(), 10, 600s));
        ASSERT_TRUE(starting.RequestScan({}));
        // The destructor stops it while the thread may still be starting up.
    }
}

// The real window length, once: an answer sent eight seconds into the window is still taken, and
// the scan ends ten seconds after it began, not much later.
TEST_F(DiscoveryWorkerTest, TheDefaultWindowTakesAnswersForTenSeconds) {
    FakeAgent agent;
    DiscoveryOptions options = Options(agent.Port());
    options.window = DiscoveryOptions{}.window;
    ASSERT_EQ(options.window, 10s);
    Start(options);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(agent.WaitForRequests(1));
    std::this_thread::sleep_for(8s);  // the moment of the late answer, not a wait for an event
    agent.SendTo(agent.Requests().at(0).source, SealForTest(AnswerJson("SLOW", "10.0.0.8")));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + kWindowBound - Clock::now());
    ASSERT_TRUE(m_host.WaitForScans(1, std::max(left, 0ms)))
        << "the scan did not end within " << kWindowBound.count() << " ms";
    const auto took = Clock::now() - start;
    std::printf("the scan ended after %lld ms\n", Millis(took));
    EXPECT_GE(took, 10s);
    EXPECT_EQ(Serials(), (std::set<std::u16string>{u"SLOW"}));
}

// A target whose sends the system refuses for want of buffer space (injected): it is tried again
// after a pause, not in a spin, the other targets are still asked, and the report tells why.
TEST_F(DiscoveryWorkerTest, ARefusedTargetPausesWhileTheOthersAreAsked) {
    FakeAgent agent({SealForTest(AnswerJson("GOOD", "10.0.0.1"))});
    DiscoveryOptions options = Options(agent.Port(), 10, 1000ms, {});
    std::string error;
    options.targets = {*ParseScanTarget("127.0.3.0/29", error)};
    in_addr refused{};
    inet_pton(AF_INET, "127.0.3.2", &refused);
    std::atomic<int> attempts{0};
    options.send = RefusingSendsTo(refused.s_addr, ENOBUFS, attempts);
    Start(options);
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_EQ(agent.Requests().size(), 5u);
    const ScanReport report = m_host.Reports().at(0);
    ASSERT_EQ(report.targets.size(), 1u);
    EXPECT_EQ(report.targets[0].requests, 6);
    EXPECT_EQ(report.targets[0].sent, 5);
    EXPECT_EQ(report.targets[0].errors, 1);
    EXPECT_EQ(report.targets[0].error, std::system_category().message(ENOBUFS));
    // Pauses of 20 ms over the one-second window.
    EXPECT_GE(attempts.load(), 2);
    EXPECT_LE(attempts.load(), 100);
}

// A peer that floods the scan's socket does not hold the window past its end.
TEST_F(DiscoveryWorkerTest, AFloodingPeerDoesNotHoldTheWindow) {
    Peer flood("127.0.5.1", Behaviour::Floods);
    DiscoveryOptions options = Options(flood.Port(), 10, 1000ms, {});
    std::string error;
    options.targets = {*ParseScanTarget("127.0.5.1", error)};
    Start(options);
    const auto started = Clock::now();
    ASSERT_TRUE(Scan());
    ASSERT_TRUE(m_host.WaitForScans(1));
    EXPECT_LT(Clock::now() - started, LimitWithMargin(1000ms, 700ms));
    const ScanReport report = m_host.Reports().at(0);
    ASSERT_EQ(report.targets.size(), 1u);
    EXPECT_GT(report.targets[0].datagrams, 10);
    EXPECT_EQ(report.targets[0].taken, 0);
}

}  // namespace
}  // namespace zelvar::test
