// libzvbsdk's batch call against zelvar-agent and hand-made peers: every device gets exactly what
// the single call gives it, the time limit holds under a flood, options (not the environment)
// carry the key, IV and port, and a run leaves no socket or thread behind.

#include <arpa/inet.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/UdpSocket.h"
#include "zvbsdk/zvbsdk.h"

namespace zelvar::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kOff = 1;

// Every request of a batch ends within the limit of its own, plus what a loaded machine adds (see
// zvbsdk_reason_test.cpp): with all of them in flight at once, so does the whole batch.
const milliseconds kLimit{ZVB_TIME_LIMIT_MS};
const milliseconds kCallBound = LimitWithMargin(kLimit, milliseconds(900));

const Settings& TestSettings() {
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}

std::string Seal(const std::string& json, const Settings& settings = TestSettings()) {
    std::string sealed;
    SealMessage(settings.discoveryKey, json, sealed, settings.discoveryIv);
    return sealed;
}

std::optional<PowerRequest> OpenRequest(const std::string& payload) {
    std::string opened;
    if (OpenMessage(TestSettings().discoveryKey, payload, opened, TestSettings().discoveryIv) !=
        0) {
        return std::nullopt;
    }
    return ReadPowerRequest(opened);
}

// A device played by the test: it answers each request it reads through `answer` (the request's
// id in, the sealed datagrams out), and with `flood` keeps sending the last answers to every
// requester until it is stopped.
class HandDevice {
public:
    using Answer = std::function<std::string(const std::string& id)>;

    HandDevice(const std::string& address, Answer answer, bool flood)
        : m_socket(address, TestSettings().discoveryPort),
          m_answer(std::move(answer)),
          m_flood(flood) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~HandDevice() {
        m_stop.store(true);
        m_thread.join();
    }
    bool IsOpen() const { return m_socket.IsOpen(); }

private:
    void Serve() {
        std::map<std::string, std::pair<sockaddr_in, std::string>> requesters;
        while (!m_stop.load()) {
            const milliseconds wait(m_flood && !requesters.empty() ? 0 : 20);
            if (const std::optional<Datagram> datagram = m_socket.Receive(wait)) {
                if (const std::optional<PowerRequest> request = OpenRequest(datagram->payload)) {
                    const std::string answer = m_answer(request->id);
                    m_socket.SendTo(datagram->source, answer);
                    requesters[AddressOf(datagram->source) + ":" +
                               std::to_string(ntohs(datagram->source.sin_port))] = {
                        datagram->source, answer};
                }
            }
            if (m_flood) {
                for (const auto& [key, target] : requesters) {
                    m_socket.SendTo(target.first, target.second);
                }
            }
        }
    }

    UdpSocket m_socket;
    Answer m_answer;
    bool m_flood;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string AnswerJson(const std::string& id, int status) {
    PowerAnswer answer;
    answer.id = id;
    answer.status = status;
    return BuildPowerAnswer(answer);
}

struct Single {
    int result = 0;
    int status = 0;
    zvb_power_result detail{};
    milliseconds took{0};  // by the test's own clock
};

Single SendSingle(const std::string& address) {
    Single s;
    char message[1024] = {};
    const Clock::time_point start = Clock::now();
    s.result = zvb_power_control_send_command_detailed(
        address.c_str(), kOff, &s.status, message, sizeof message,
        TestSettings().powerCredentialV2.c_str(), &s.detail);
    s.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return s;
}

// Each request through the single call, all at once on threads of their own; then all of them
// at once through the batch. One after the other, so that a device serves one requester at a
// time (the agent keeps the last request id of a device only).
struct SideBySide {
    std::vector<zvb_power_outcome> batch;
    std::vector<Single> single;
    int batchCode = 0;
    milliseconds batchTook{0};
    std::vector<std::size_t> progressOrder;
};

void OnProgress(void* context, size_t index, const zvb_power_outcome* outcome) {
    auto* run = static_cast<SideBySide*>(context);
    EXPECT_EQ(outcome, &run->batch[index]);
    run->progressOrder.push_back(index);
}

// Each call waits for its bound on a thread of its own: one held past it fails then and there, and
// `stopPeers` ends the devices that might hold it, so that it can still return.
SideBySide RunBoth(const std::vector<std::string>& addresses, const zvb_options* options,
                   const std::function<void()>& stopPeers) {
    SideBySide run;
    std::vector<std::future<Single>> singles;
    const Clock::time_point singlesStart = Clock::now();
    for (const std::string& address : addresses) {
        singles.push_back(std::async(std::launch::async, SendSingle, address));
    }
    bool late = false;
    for (auto& single : singles) {
        late |= single.wait_until(singlesStart + kCallBound) != std::future_status::ready;
    }
    EXPECT_FALSE(late) << "a single call did not end within " << kCallBound.count() << " ms";
    if (late) stopPeers();
    for (auto& single : singles) run.single.push_back(single.get());
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), kOff, TestSettings().powerCredentialV2.c_str()});
    }
    run.batch.resize(addresses.size());
    std::memset(run.batch.data(), 'x', run.batch.size() * sizeof(zvb_power_outcome));
    const Clock::time_point start = Clock::now();
    auto batch = std::async(std::launch::async, [&] {
        return zvb_power_send_batch(options, requests.data(), requests.size(),
                                    static_cast<int>(requests.size()), run.batch.data(),
                                    &OnProgress, &run);
    });
    if (batch.wait_until(start + kCallBound) != std::future_status::ready) {
        ADD_FAILURE() << "the batch did not end within " << kCallBound.count() << " ms";
        stopPeers();
    }
    run.batchCode = batch.get();
    run.batchTook = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return run;
}

zvb_options EnvironmentOptions() {
    zvb_options options;
    zvb_options_init(&options);
    options.discovery_key = TestSettings().discoveryKey.c_str();
    options.discovery_iv = TestSettings().discoveryIv.c_str();
    options.port = TestSettings().discoveryPort;
    return options;
}

TEST(ZvbsdkBatch, EachDeviceGetsWhatTheSingleCallGivesIt) {
    enum class Peer { Agent, Flood, ZeroTail, Nothing };
    struct Case {
        const char* name;
        const char* address;
        Peer peer;
        std::vector<std::string> agent;
        int result;
        int status;
        int reason;
        const char* error;
    };
    const Case withPeers[] = {
        {"answers", "127.0.40.1", Peer::Agent, {}, ZVB_OK, 0, ZVB_REASON_ANSWERED, ""},
        {"rejects",
         "127.0.40.2",
         Peer::Agent,
         {"--power-status", "1"},
         ZVB_OK,
         1,
         ZVB_REASON_ANSWERED,
         ""},
        {"fails",
         "127.0.40.3",
         Peer::Agent,
         {"--power-status", "3"},
         ZVB_OK,
         3,
         ZVB_REASON_ANSWERED,
         ""},
        {"silent",
         "127.0.40.4",
         Peer::Agent,
         {"--power-silent"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_NO_ANSWER,
         ""},
        {"garbage",
         "127.0.40.5",
         Peer::Agent,
         {"--power-garbage"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_BAD_ANSWER,
         ""},
        {"wrong key",
         "127.0.40.6",
         Peer::Agent,
         {"--wrong-key"},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_BAD_ANSWER,
         ""},
        // Answers after both resends, late in the limit. (At 2.9 s, the 100 ms left were overrun by
        // the scheduling of a machine at a load of 14 on two cores.)
        {"slow, 2.5 s",
         "127.0.40.7",
         Peer::Agent,
         {"--power-delay", "2500"},
         ZVB_OK,
         0,
         ZVB_REASON_ANSWERED,
         ""},
        {"answers twice",
         "127.0.40.8",
         Peer::Agent,
         {"--power-twice", "--power-status", "2"},
         ZVB_OK,
         2,
         ZVB_REASON_ANSWERED,
         ""},
        // Answers to another request, without pause: the wait goes on to the limit.
        {"floods", "127.0.40.9", Peer::Flood, {}, ZVB_ERROR_TIMEOUT, -1, ZVB_REASON_NO_ANSWER, ""},
        // The request's id, an escaped zero and more: not the id, so no answer at all.
        {"id with a zero tail",
         "127.0.40.10",
         Peer::ZeroTail,
         {},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_BAD_ANSWER,
         ""},
    };
    // Only where no agent runs at all does the system refuse a request: an agent's wildcard
    // socket takes every request to the port in silence.
    const Case withoutPeers[] = {
        {"nothing listening",
         "127.0.41.1",
         Peer::Nothing,
         {},
         ZVB_ERROR_TIMEOUT,
         -1,
         ZVB_REASON_NOT_SENT,
         "Connection refused"},
        {"no route",
         "10.77.0.1",
         Peer::Nothing,
         {},
         ZVB_ERROR_NETWORK,
         -1,
         ZVB_REASON_NOT_SENT,
         "Network is unreachable"},
        {"bad address",
         "127.0.41",
         Peer::Nothing,
         {},
         ZVB_ERROR_ADDRESS,
         -1,
         ZVB_REASON_NOT_SENT,
         "bad address"},
    };
    const zvb_options options = EnvironmentOptions();
    const auto check = [&](std::span<const Case> cases, const std::function<void()>& stopPeers) {
        std::vector<std::string> addresses;
        for (const Case& c : cases) addresses.push_back(c.address);
        const SideBySide run = RunBoth(addresses, &options, stopPeers);
        EXPECT_EQ(run.batchCode, ZVB_OK);
        EXPECT_EQ(run.progressOrder.size(), cases.size());
        EXPECT_LE(run.batchTook, kCallBound);
        std::printf("batch of %zu: %lld ms\n", cases.size(),
                    static_cast<long long>(run.batchTook.count()));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const zvb_power_outcome& b = run.batch[i];
            const Single& s = run.single[i];
            EXPECT_EQ(b.result, c.result);
            EXPECT_EQ(b.status, c.status);
            EXPECT_EQ(b.reason, c.reason);
            EXPECT_STREQ(b.error, c.error);
            EXPECT_GE(b.elapsed_ms, 0);
            EXPECT_LE(b.elapsed_ms, run.batchTook.count());
            EXPECT_LE(s.took, kCallBound);
            EXPECT_LE(s.detail.elapsed_ms, s.took.count());
            if (c.result == ZVB_ERROR_TIMEOUT) {
                // The whole limit, by the library's count and by ours.
                EXPECT_GE(b.elapsed_ms, kLimit.count());
                EXPECT_GE(s.detail.elapsed_ms, kLimit.count());
                EXPECT_GE(s.took, kLimit);
            }
            std::printf("%s: single %lld ms, in the batch %d ms\n", c.name,
                        static_cast<long long>(s.took.count()), b.elapsed_ms);
            EXPECT_EQ(s.result, b.result);
            EXPECT_EQ(s.status, b.status);
            EXPECT_EQ(s.detail.reason, b.reason);
            EXPECT_STREQ(s.detail.error, b.error);
        }
    };

    {
        std::vector<std::unique_ptr<AgentProcess>> agents;
        std::vector<std::unique_ptr<HandDevice>> hands;
        for (const Case& c : withPeers) {
            if (c.peer == Peer::Agent) {
                std::vector<std::string> arguments{"--address", c.address};
                arguments.insert(arguments.end(), c.agent.begin(), c.agent.end());
                agents.push_back(std::make_unique<AgentProcess>(arguments));
                ASSERT_TRUE(agents.back()->Start()) << c.name;
            } else if (c.peer == Peer::Flood) {
                hands.push_back(std::make_unique<HandDevice>(
                    c.address,
                    [](const std::string&) {
                        return Seal(AnswerJson("0123456789abcdef0123456789abcdef", 3));
                    },
                    true));
            } else {
                hands.push_back(std::make_unique<HandDevice>(
                    c.address,
                    [](const std::string& id) {
                        return Seal(R"({"action":"power-result","id":")" + id +
                                    R"(\u0000tail","status":0})");
                    },
                    false));
            }
        }
        for (const auto& hand : hands) ASSERT_TRUE(hand->IsOpen());
        // A flood that held a request past its limit would keep the batch past its bound.
        check(withPeers, [&] { hands.clear(); });
    }
    check(withoutPeers, [] {});
}

TEST(ZvbsdkBatch, KeyIvAndPortReachTheDeviceThroughTheOptionsAlone) {
    // The agent alone gets the other key and IV, through its environment.
    const Settings other{.discoveryKey = "Q8WN3RZT6YKD1MXH", .discoveryIv = "B4JF7LPC2SVE9GAU"};
    const char* const port = "17999";
    setenv("ZELVAR_DISCOVERY_KEY", other.discoveryKey.c_str(), 1);
    setenv("ZELVAR_DISCOVERY_IV", other.discoveryIv.c_str(), 1);
    AgentProcess agent({"--address", "127.0.42.1", "--port", port});
    const bool started = agent.Start();
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_IV");
    ASSERT_TRUE(started);

    zvb_options options;
    zvb_options_init(&options);
    options.discovery_key = other.discoveryKey.c_str();
    options.discovery_iv = other.discoveryIv.c_str();
    options.port = std::stoi(port);
    const std::string credential = TestSettings().powerCredentialV2;

    // Without the options the device is not reached, with them it is, one request or many.
    auto plain = std::async(std::launch::async, [&] {
        zvb_power_outcome outcome{};
        return zvb_power_send(nullptr, "127.0.42.1", kOff, credential.c_str(), &outcome);
    });
    zvb_power_outcome single{};
    EXPECT_EQ(zvb_power_send(&options, "127.0.42.1", kOff, credential.c_str(), &single), ZVB_OK);
    EXPECT_EQ(single.reason, ZVB_REASON_ANSWERED);
    const zvb_power_request requests[] = {{"127.0.42.1", kOff, credential.c_str()},
                                          {"127.0.42.1", kOff, credential.c_str()}};
    zvb_power_outcome outcomes[2] = {};
    ASSERT_EQ(zvb_power_send_batch(&options, requests, 2, 2, outcomes, nullptr, nullptr), ZVB_OK);
    for (const zvb_power_outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, ZVB_OK) << outcome.error;
        EXPECT_EQ(outcome.status, 0);
    }
    EXPECT_EQ(plain.get(), ZVB_ERROR_TIMEOUT);
}

// A key or IV of another length than 16 is read as discovery reads it (the key cut or extended
// with '*', the IV all zero), so a key that finds a device also powers it. Each agent gets, through
// its environment, a text that discovery's sealing turns into the same 16 bytes.
TEST(ZvbsdkBatch, KeysAndIvsOfAnyLengthAreReadAsDiscoveryReadsThem) {
    const std::string key = "Q8WN3RZT6YKD1MXH";
    const std::string iv = "B4JF7LPC2SVE9GAU";
    struct Case {
        const char* name;
        std::string key;
        std::string iv;
        std::string agentKey;
        std::string agentIv;
        const char* address;
    };
    const Case cases[] = {
        {"20-byte key, cut", key + "2468", iv, key, iv, "127.0.44.1"},
        {"15-byte key, extended", key.substr(0, 15), iv, key.substr(0, 15) + "*", iv, "127.0.44.2"},
        {"empty key", "", iv, std::string(16, '*'), iv, "127.0.44.3"},
        {"17-byte IV, all zero", key, iv + "0", key, "short", "127.0.44.4"},
        {"empty IV, all zero", key, "", key, iv.substr(0, 15), "127.0.44.5"},
    };
    std::vector<std::unique_ptr<AgentProcess>> agents;
    for (const Case& c : cases) {
        setenv("ZELVAR_DISCOVERY_KEY", c.agentKey.c_str(), 1);
        setenv("ZELVAR_DISCOVERY_IV", c.agentIv.c_str(), 1);
        agents.push_back(
            std::make_unique<AgentProcess>(std::vector<std::string>{"--address", c.address}));
        const bool started = agents.back()->Start();
        unsetenv("ZELVAR_DISCOVERY_KEY");
        unsetenv("ZELVAR_DISCOVERY_IV");
        ASSERT_TRUE(started) << c.name;
    }
    const std::string credential = TestSettings().powerCredentialV2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvb_options options;
        zvb_options_init(&options);
        options.discovery_key = c.key.c_str();
        options.discovery_iv = c.iv.c_str();
        zvb_power_outcome single{};
        EXPECT_EQ(zvb_power_send(&options, c.address, kOff, credential.c_str(), &single), ZVB_OK)
            << single.error;
        EXPECT_EQ(single.status, 0);
        const zvb_power_request request{c.address, kOff, credential.c_str()};
        zvb_power_outcome batch{};
        ASSERT_EQ(zvb_power_send_batch(&options, &request, 1, 1, &batch, nullptr, nullptr), ZVB_OK);
        EXPECT_EQ(batch.result, ZVB_OK) << batch.error;
    }
    // The bytes past the 16th do not count, those before do: another 16th byte misses the agent.
    zvb_options other;
    zvb_options_init(&other);
    const std::string otherKey = key.substr(0, 15) + "I2468";
    other.discovery_key = otherKey.c_str();
    other.discovery_iv = iv.c_str();
    other.time_limit_ms = 600;
    other.resend_after_ms = 200;
    zvb_power_outcome missed{};
    EXPECT_EQ(zvb_power_send(&other, cases[0].address, kOff, credential.c_str(), &missed),
              ZVB_ERROR_TIMEOUT);
}

TEST(ZvbsdkBatch, OptionsAndArgumentsOutOfRangeAreRefusedWithoutSending) {
    const char* credential = TestSettings().powerCredentialV2.c_str();
    const zvb_power_request one[] = {{"127.0.43.1", kOff, credential}};
    zvb_power_outcome outcome{};
    struct Case {
        const char* name;
        std::function<void(zvb_options&)> change;
    };
    const Case cases[] = {
        {"port above 65535", [](zvb_options& o) { o.port = 65536; }},
        {"negative limit", [](zvb_options& o) { o.time_limit_ms = -1; }},
        {"negative resend", [](zvb_options& o) { o.resend_after_ms = -5; }},
        {"size too small", [](zvb_options& o) { o.size = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvb_options options;
        zvb_options_init(&options);
        c.change(options);
        EXPECT_EQ(zvb_power_send(&options, "127.0.43.1", kOff, credential, &outcome),
                  ZVB_ERROR_ARGUMENT);
        EXPECT_EQ(zvb_power_send_batch(&options, one, 1, 1, &outcome, nullptr, nullptr),
                  ZVB_ERROR_ARGUMENT);
    }
    EXPECT_EQ(zvb_power_send_batch(nullptr, one, 1, 0, &outcome, nullptr, nullptr),
              ZVB_ERROR_ARGUMENT);
    EXPECT_EQ(zvb_power_send_batch(nullptr, nullptr, 1, 1, &outcome, nullptr, nullptr),
              ZVB_ERROR_ARGUMENT);
    EXPECT_EQ(zvb_power_send_batch(nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr), ZVB_OK);
    // An older caller's shorter structure: the members it does not know keep their defaults.
    zvb_options older;
    zvb_options_init(&older);
    older.time_limit_ms = -1;  // beyond its size, so never read
    older.size = offsetof(zvb_options, time_limit_ms);
    AgentProcess agent({"--address", "127.0.43.2"});
    ASSERT_TRUE(agent.Start());
    EXPECT_EQ(zvb_power_send(&older, "127.0.43.2", kOff, credential, &outcome), ZVB_OK);
}

std::size_t EntriesIn(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST(ZvbsdkBatch, ARunLeavesNoDescriptorOrThreadAndKeepsItsInFlightLimit) {
    AgentProcess answering({"--prefix", "R", "--count", "40", "--address", "127.0.44.1"});
    AgentProcess silent(
        {"--prefix", "S", "--count", "10", "--address", "127.0.45.1", "--power-silent"});
    ASSERT_TRUE(answering.Start());
    ASSERT_TRUE(silent.Start());
    std::vector<std::string> addresses;
    for (int i = 1; i <= 40; ++i) addresses.push_back("127.0.44." + std::to_string(i));
    for (int i = 1; i <= 10; ++i) addresses.push_back("127.0.45." + std::to_string(i));
    addresses.push_back("127.0.46");  // refused without a socket
    const std::string credential = TestSettings().powerCredentialV2;
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), kOff, credential.c_str()});
    }

    zvb_options options = EnvironmentOptions();
    options.time_limit_ms = 400;  // keeps the silent devices short
    options.resend_after_ms = 150;
    struct Watch {
        std::size_t descriptorsBefore;
        std::size_t mostOpen = 0;
    } watch{EntriesIn("/proc/self/fd")};
    const std::size_t threadsBefore = EntriesIn("/proc/self/task");
    std::vector<zvb_power_outcome> outcomes(requests.size());
    const int inFlight = 8;
    ASSERT_EQ(zvb_power_send_batch(
                  &options, requests.data(), requests.size(), inFlight, outcomes.data(),
                  [](void* context, size_t, const zvb_power_outcome*) {
                      auto* w = static_cast<Watch*>(context);
                      w->mostOpen = std::max(w->mostOpen, EntriesIn("/proc/self/fd"));
                  },
                  &watch),
              ZVB_OK);
    EXPECT_EQ(EntriesIn("/proc/self/fd"), watch.descriptorsBefore);
    EXPECT_EQ(EntriesIn("/proc/self/task"), threadsBefore);
    // The sockets in flight and the poller, never more (one more for the reading of the folder).
    EXPECT_LE(watch.mostOpen, watch.descriptorsBefore + inFlight + 2);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        const int expected = i < 40 ? ZVB_OK : i < 50 ? ZVB_ERROR_TIMEOUT : ZVB_ERROR_ADDRESS;
        EXPECT_EQ(outcomes[i].result, expected);
    }
}

// A process that runs out of descriptors: the requests that find none wait for one in flight to
// end instead of failing, and the library leaves the limit as it was.
TEST(ZvbsdkBatch, RequestsBeyondTheOpenFileLimitWaitInsteadOfFailing) {
    AgentProcess agent({"--prefix", "F", "--count", "60", "--address", "127.0.47.1"});
    ASSERT_TRUE(agent.Start());
    std::vector<std::string> addresses;
    for (int i = 1; i <= 60; ++i) addresses.push_back("127.0.47." + std::to_string(i));
    const std::string credential = TestSettings().powerCredentialV2;
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), kOff, credential.c_str()});
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for the poller and a few sockets only.
    rlimit tight = before;
    tight.rlim_cur = EntriesIn("/proc/self/fd") + 6;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<zvb_power_outcome> outcomes(requests.size());
    const zvb_options options = EnvironmentOptions();
    const int code = zvb_power_send_batch(&options, requests.data(), requests.size(), 60,
                                          outcomes.data(), nullptr, nullptr);
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(code, ZVB_OK);
    EXPECT_EQ(after.rlim_cur, tight.rlim_cur);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(outcomes[i].result, ZVB_OK) << outcomes[i].error;
    }
}

// A progress callback that throws stops the batch: it returns an error, not ZVB_OK, and every
// request still gets an outcome and exactly one progress call, the ones cut short as stopped.
TEST(ZvbsdkBatch, AThrowingProgressCallbackEndsTheBatchWithAnErrorAndACallForEveryRequest) {
    AgentProcess answering({"--prefix", "T", "--count", "4", "--address", "127.0.48.1"});
    AgentProcess silent(
        {"--prefix", "U", "--count", "4", "--address", "127.0.49.1", "--power-silent"});
    ASSERT_TRUE(answering.Start());
    ASSERT_TRUE(silent.Start());
    std::vector<std::string> addresses;
    for (int i = 1; i <= 4; ++i) addresses.push_back("127.0.48." + std::to_string(i));
    for (int i = 1; i <= 4; ++i) addresses.push_back("127.0.49." + std::to_string(i));
    const std::string credential = TestSettings().powerCredentialV2;
    std::vector<zvb_power_request> requests;
    for (const std::string& address : addresses) {
        requests.push_back({address.c_str(), kOff, credential.c_str()});
    }
    const zvb_options options = EnvironmentOptions();
    struct Calls {
        std::vector<int> perRequest;
        int total = 0;
    } calls{std::vector<int>(requests.size(), 0)};
    std::vector<zvb_power_outcome> outcomes(requests.size());
    // Four in flight: the silent ones wait while the first answer's callback throws; the
    // callback throws every time, also for the requests reported after it.
    const int code = zvb_power_send_batch(
        &options, requests.data(), requests.size(), 4, outcomes.data(),
        [](void* context, size_t index, const zvb_power_outcome*) {
            auto* c = static_cast<Calls*>(context);
            ++c->perRequest[index];
            ++c->total;
            throw std::runtime_error("the caller's fault");
        },
        &calls);
    EXPECT_EQ(code, ZVB_ERROR_CALLBACK);
    EXPECT_EQ(calls.total, static_cast<int>(requests.size()));
    int stopped = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(calls.perRequest[i], 1);
        if (outcomes[i].result == ZVB_OK) continue;
        ++stopped;
        EXPECT_EQ(outcomes[i].result, ZVB_ERROR_INTERNAL);
        EXPECT_STREQ(outcomes[i].error, "batch stopped");
        // Those in flight went out; those after them never did.
        EXPECT_EQ(outcomes[i].reason, i < 4 ? ZVB_REASON_NO_ANSWER : ZVB_REASON_NOT_SENT);
    }
    // One answer ended before the throw; everything else was cut short.
    EXPECT_EQ(stopped, static_cast<int>(requests.size()) - 1);
}

}  // namespace
}  // namespace zelvar::test
