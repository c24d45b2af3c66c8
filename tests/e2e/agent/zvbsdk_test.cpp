// libzvbsdk against zelvar-agent, and against hand-made peers that answer wrongly.

#include "zvbsdk/zvbsdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/UdpSocket.h"

namespace zelvar::test {
namespace {

using std::chrono::milliseconds;

// The same three numbers travel through the library call and through hand-made requests. What they
// do shows in the steps of the power state test: 0 toggles between on and off, 1 leaves the device
// off however often it is sent, and 2 ends with the device on, even from off.
constexpr int kSwitch = 0;
constexpr int kOff = 1;
constexpr int kReset = 2;

// The settings are read once, at the first call, and shared by the sealing helpers, the sockets
// and the credentials below. A change of the environment after that call is not seen here.
const Settings& TestSettings() {
    static const Settings settings = Settings::FromEnvironment();
    return settings;
}
const std::string& V1() { return TestSettings().powerCredentialV1; }
const std::string& V2() { return TestSettings().powerCredentialV2; }

// Holds copies of all that one call gave back, so it can be returned from a std::async thread
// after that thread's message buffer is gone.
struct CallResult {
    int result = 0;
    int status = 0;
    std::string message;
};

// Has the signature std::async needs: address and credential arrive as strings that stay alive for
// the whole blocking library call.
CallResult Call(const std::string& address, int action, const std::string& credential) {
    CallResult r;
    // A value that no test expects. When a caller sees -1 or 0 afterwards, the library must have
    // written it.
    r.status = 12345;
    char message[1024];
    // The fill holds no zero byte, so the assignment to r.message further down depends on the
    // terminator that the library puts behind its text.
    std::memset(message, 'x', sizeof message);
    r.result = zvb_power_control_send_command(address.c_str(), action, &r.status, message,
                                              sizeof message, credential.c_str());
    r.message = message;
    return r;
}

// Key and IV come from the same settings as in Open, so the two are inverse to each other.
// Hand-made messages have to go through here, or the receiver sees them as unreadable.
std::string Seal(const std::string& json) {
    std::string sealed;
    SealMessage(TestSettings().discoveryKey, json, sealed, TestSettings().discoveryIv);
    return sealed;
}

// Does not report whether the payload could be opened. Callers hand the text on to ReadPowerAnswer
// or ReadPowerRequest and judge by the optional those return.
std::string Open(const std::string& payload) {
    std::string opened;
    OpenMessage(TestSettings().discoveryKey, payload, opened, TestSettings().discoveryIv);
    return opened;
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value, so a failed
// start is recorded and the test runs on. The caller owns the process, and the object stays at its
// heap address while the vector that holds it grows.
std::unique_ptr<AgentProcess> StartAgent(std::vector<std::string> arguments) {
    auto agent = std::make_unique<AgentProcess>(std::move(arguments));
    EXPECT_TRUE(agent->Start());
    return agent;
}

TEST(Zvbsdk, StatusesAndCredentialsFromSeparateAgentsOnOnePort) {
    // Six agent processes share the port, each at its own address: every call must reach the
    // one it was meant for.
    std::vector<std::unique_ptr<AgentProcess>> agents;
    // No agent version is given here, and the table below treats this agent as a v2 device. The
    // next one gets an empty version and counts as a v1 device.
    agents.push_back(StartAgent({"--address", "127.0.10.1"}));
    agents.push_back(StartAgent({"--address", "127.0.10.2", "--agent-version", ""}));
    agents.push_back(StartAgent({"--address", "127.0.10.3", "--power-status", "2"}));
    agents.push_back(StartAgent({"--address", "127.0.10.4", "--power-status", "3"}));
    agents.push_back(StartAgent({"--address", "127.0.10.5", "--power-status", "4"}));
    agents.push_back(StartAgent({"--address", "127.0.10.6", "--power-status", "1"}));

    // The status is the one expected back, not one that is sent.
    struct Case {
        const char* name;
        const char* address;
        int action;
        std::string credential;
        int status;
    };
    const Case cases[] = {
        {"v2 device, v2 credential", "127.0.10.1", kOff, V2(), 0},
        {"v2 device, v1 credential", "127.0.10.1", kOff, V1(), 1},
        {"v2 device, made-up credential", "127.0.10.1", kReset, "guess", 1},
        {"v2 device, empty credential", "127.0.10.1", kSwitch, "", 1},
        {"v1 device, v1 credential", "127.0.10.2", kSwitch, V1(), 0},
        {"v1 device, v2 credential", "127.0.10.2", kSwitch, V2(), 1},
        {"status 2", "127.0.10.3", kOff, V2(), 2},
        {"status 3", "127.0.10.4", kOff, V2(), 3},
        {"status 4", "127.0.10.5", kReset, V2(), 4},
        {"status 1", "127.0.10.6", kReset, V2(), 1},
        {"a wrong credential is refused whatever status is forced", "127.0.10.3", kOff, V1(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult r = Call(c.address, c.action, c.credential);
        // ZVB_OK means only that a readable answer came. A refusal, status 1, is still a
        // successful call, so result and status are checked apart.
        EXPECT_EQ(r.result, ZVB_OK) << r.message;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, "status " + std::to_string(c.status));
    }
    // Stopped by hand rather than left to the destructors, so that the exit code of each agent can
    // be checked after it has served its calls.
    for (auto& agent : agents) EXPECT_EQ(agent->Stop(), 0);
}

TEST(Zvbsdk, AgentsThatDoNotAnswerReadablyGiveATimeout) {
    const std::vector<std::vector<std::string>> misbehaving = {
        {"--address", "127.0.11.1", "--power-silent"},
        {"--address", "127.0.11.2", "--power-garbage"},
        {"--address", "127.0.11.3", "--wrong-key"},
    };
    // Declared before the futures on purpose. Locals are destroyed in reverse order and a future
    // from std::async waits for its thread, so no agent goes away while a call to it is still
    // running.
    std::vector<std::unique_ptr<AgentProcess>> agents;
    std::vector<std::future<CallResult>> calls;
    // Each row must begin with --address and its value, since the call takes the address from
    // index 1.
    for (const auto& arguments : misbehaving) {
        agents.push_back(StartAgent(arguments));
        // Every call runs into its timeout, so they run side by side and the waits overlap instead
        // of adding up. std::async copies the address and the credential into the new thread.
        calls.push_back(std::async(std::launch::async, Call, arguments[1], kOff, V2()));
    }
    // Nobody at all listens at this one.
    calls.push_back(std::async(std::launch::async, Call, "127.0.11.9", kOff, V2()));
    for (auto& call : calls) {
        const CallResult r = call.get();
        EXPECT_EQ(r.result, ZVB_ERROR_TIMEOUT);
        // A timeout must still overwrite the 12345 that Call put in, so a caller never reads an
        // old status as the device's answer.
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.message, "timeout");
    }
}

TEST(Zvbsdk, OddButReadableAnswersAreAccepted) {
    const std::vector<std::vector<std::string>> agents = {
        {"--address", "127.0.12.1", "--pkcs7"},
        {"--address", "127.0.12.2", "--power-twice"},
        // Answers after the first retransmission: the repeated request must not act twice.
        {"--address", "127.0.12.3", "--power-delay", "1500"},
    };
    // Each pass has an agent of its own that ends with the pass, so an oddity of one cannot reach
    // the next.
    for (const auto& arguments : agents) {
        // Index 2 is the option that makes the agent odd, which is the useful label in a failure.
        SCOPED_TRACE(arguments[2]);
        AgentProcess agent(arguments);
        ASSERT_TRUE(agent.Start());
        const CallResult r = Call(arguments[1], kSwitch, V2());
        EXPECT_EQ(r.result, ZVB_OK) << r.message;
        EXPECT_EQ(r.status, 0);
    }
}

// Speaks the protocol by hand, to see the agent's power state.
class RawPowerClient {
public:
    explicit RawPowerClient(std::string device) : m_device(std::move(device)) {}

    // Sends once and reads one datagram, without any retransmission. The result is empty when
    // sending fails, nothing comes within 20 seconds, the datagram is from another address or the
    // answer cannot be read. A surplus datagram would be picked up by the next Send, which is why
    // callers compare the id.
    std::optional<PowerAnswer> Send(const std::string& id, int command,
                                    const std::string& credential) {
        PowerRequest request;
        request.id = id;
        // The epoch is the same in every request, so sending an id again with the same command and
        // credential repeats the whole request, as a retransmission would.
        request.epoch = 1700000000;
        request.address = m_device;
        request.command = command;
        request.credential = credential;
        if (!m_socket.SendTo(Endpoint(m_device, TestSettings().discoveryPort),
                             Seal(BuildPowerRequest(request)))) {
            return std::nullopt;
        }
        const std::optional<Datagram> datagram = m_socket.Receive(milliseconds(20000));
        // Only the address is compared here, not the port the answer came from.
        if (!datagram || AddressOf(datagram->source) != m_device) return std::nullopt;
        return ReadPowerAnswer(Open(datagram->payload));
    }

private:
    std::string m_device;
    // Each client has its own socket, so the answers for two devices cannot mix.
    UdpSocket m_socket{"127.0.0.1"};
};

TEST(Zvbsdk, AgentKeepsAPowerStatePerDeviceAndActsOncePerRequestId) {
    // One process serves both devices: with a count of 2 the second one answers at the next
    // address, 127.0.13.2.
    AgentProcess agent({"--prefix", "S", "--count", "2", "--address", "127.0.13.1"});
    ASSERT_TRUE(agent.Start());
    RawPowerClient first("127.0.13.1");
    RawPowerClient second("127.0.13.2");

    struct Step {
        // Points to one of the two clients above, which outlive the table.
        RawPowerClient* client;
        const char* id;
        int command;
        std::string credential;
        int status;
        const char* power;
    };
    // The order matters, as each step starts from the state the one before left. After a3 the
    // first device is on, the refused a4 leaves it on, and a5 turns it off. Had the second a5
    // acted again, the answer would say "on". Command 7 gives status 3 and changes nothing.
    const Step steps[] = {
        {&first, "a1", kOff, V2(), 0, "off"},
        {&first, "a2", kOff, V2(), 0, "off"},
        {&second, "b1", kSwitch, V2(), 0, "off"},  // the other device started on, as its own
        {&first, "a3", kSwitch, V2(), 0, "on"},
        {&first, "a4", kSwitch, "wrong", 1, "on"},
        {&first, "a5", kSwitch, V2(), 0, "off"},
        {&first, "a5", kSwitch, V2(), 0, "off"},  // a retransmission is not a second switch
        {&first, "a6", kReset, V2(), 0, "on"},
        {&first, "a7", kReset, V2(), 0, "on"},
        {&first, "a8", 7, V2(), 3, "on"},
        {&second, "b2", kReset, V2(), 0, "on"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        const std::optional<PowerAnswer> answer =
            step.client->Send(step.id, step.command, step.credential);
        // Has to be an ASSERT, because the lines below dereference the answer.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->id, step.id);
        EXPECT_EQ(answer->status, step.status);
        EXPECT_EQ(answer->power, step.power);
    }

    // The delayed agent got the library's retransmission while its answer was pending.
    AgentProcess slow({"--address", "127.0.13.9", "--power-delay", "1500"});
    ASSERT_TRUE(slow.Start());
    ASSERT_EQ(Call("127.0.13.9", kSwitch, V2()).result, ZVB_OK);
    RawPowerClient slowClient("127.0.13.9");
    // A toggle reveals how often the library's request acted. Acting once takes the device from on
    // to off, and this switch brings it back on. Acting twice would have left it on, and the
    // answer here would be "off".
    const std::optional<PowerAnswer> after = slowClient.Send("after", kSwitch, V2());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->power, "on");  // switched off once by the library call, on again now
}

// A device address served by the test itself: it reads the library's request and answers with
// whatever the test wants, from wherever it wants.
class FakeDevice {
public:
    static constexpr const char* kAddress = "127.0.14.1";

    // Binds the discovery port at its own address, the place where the library expects an agent.
    FakeDevice() : m_socket(kAddress, TestSettings().discoveryPort) {}

    // The next request, or nothing.
    std::optional<std::pair<PowerRequest, sockaddr_in>> Request() {
        // Waits up to 20 seconds. A timeout and an unreadable request both end as an empty result.
        const std::optional<Datagram> datagram = m_socket.Receive(milliseconds(20000));
        if (!datagram) return std::nullopt;
        const std::optional<PowerRequest> request = ReadPowerRequest(Open(datagram->payload));
        if (!request) return std::nullopt;
        // The source goes along because the library's port is known only from its request, and
        // answers must be sent there.
        return std::make_pair(*request, datagram->source);
    }

    const UdpSocket& Socket() const { return m_socket; }

private:
    UdpSocket m_socket;
};

// Properly sealed and well formed, so an answer made here can be wrong only in its id, its status
// or the socket it is sent from.
std::string AnswerText(const std::string& id, int status) {
    PowerAnswer answer;
    answer.id = id;
    answer.status = status;
    return Seal(BuildPowerAnswer(answer));
}

TEST(Zvbsdk, ForgedStaleAndMalformedAnswersAreIgnored) {
    // Open before the first call starts, so the request finds a bound socket.
    FakeDevice device;
    ASSERT_TRUE(device.Socket().IsOpen());
    // Same port, another address; and the device's address but another port.
    UdpSocket otherAddress("127.0.14.2", TestSettings().discoveryPort);
    UdpSocket otherPort(FakeDevice::kAddress);

    // A first call, answered properly, so there is a stale id to replay.
    auto firstCall = std::async(std::launch::async, Call, FakeDevice::kAddress, kOff, V2());
    const auto first = device.Request();
    ASSERT_TRUE(first);
    // Answers with the id just received. That id is spent afterwards and serves below as the stale
    // one.
    ASSERT_TRUE(device.Socket().SendTo(first->second, AnswerText(first->first.id, 0)));
    ASSERT_EQ(firstCall.get().result, ZVB_OK);

    // The first round shows that bad answers do not end the wait for the good one. The second
    // shows that none of them is accepted when nothing better follows.
    for (const bool thenAGoodAnswer : {true, false}) {
        SCOPED_TRACE(thenAGoodAnswer ? "bad answers, then the good one" : "bad answers only");
        auto call = std::async(std::launch::async, Call, FakeDevice::kAddress, kReset, V2());
        const auto request = device.Request();
        ASSERT_TRUE(request);
        // The names refer into the request above, which lives until the end of the round.
        const auto& [sent, library] = *request;
        EXPECT_EQ(sent.address, FakeDevice::kAddress);
        EXPECT_EQ(sent.command, kReset);
        EXPECT_EQ(sent.credential, V2());
        EXPECT_EQ(sent.id.size(), 32u);
        // A new call must have a new id, or the replayed answer below would match it.
        EXPECT_NE(sent.id, first->first.id);

        // Differs from a good answer by one letter in the action. The next text has the right
        // action but gives the status as a string instead of a number.
        std::string wrongAction =
            Seal(R"({"action":"power-results","id":")" + sent.id + R"(","status":3})");
        std::string textStatus =
            Seal(R"({"action":"power-result","id":")" + sent.id + R"(","status":"3"})");
        // The bad answers go out before the good one. Those that carry a status say 3 while the
        // good one says 2, so the status shows which was taken. This one and the next are right in
        // id and seal and wrong only in their source.
        ASSERT_TRUE(otherAddress.SendTo(library, AnswerText(sent.id, 3)));
        ASSERT_TRUE(otherPort.SendTo(library, AnswerText(sent.id, 3)));
        ASSERT_TRUE(device.Socket().SendTo(library, AnswerText(first->first.id, 3)));
        ASSERT_TRUE(device.Socket().SendTo(library, AnswerText("", 3)));
        ASSERT_TRUE(device.Socket().SendTo(library, wrongAction));
        ASSERT_TRUE(device.Socket().SendTo(library, textStatus));
        // Neither this nor the 2000 letters after it went through Seal, so they test input that is
        // no sealed message at all, one short and one long.
        ASSERT_TRUE(device.Socket().SendTo(library, "garbage!"));
        ASSERT_TRUE(device.Socket().SendTo(library, std::string(2000, 'A')));
        if (thenAGoodAnswer) {
            ASSERT_TRUE(device.Socket().SendTo(library, AnswerText(sent.id, 2)));
        }
        // Blocks until the library has accepted an answer or given up. Only then is it certain
        // that no more retransmissions follow, so the socket can be emptied for the next round.
        const CallResult r = call.get();
        if (thenAGoodAnswer) {
            EXPECT_EQ(r.result, ZVB_OK) << r.message;
            EXPECT_EQ(r.status, 2);
        } else {
            EXPECT_EQ(r.result, ZVB_ERROR_TIMEOUT);
        }
        // Drain the retransmissions of this call before the next one.
        while (device.Socket().Receive(milliseconds(0))) {
        }
    }
}

TEST(Zvbsdk, NeverWritesPastTheMessageBuffer) {
    AgentProcess agent({"--address", "127.0.15.1"});
    ASSERT_TRUE(agent.Start());
    struct Scenario {
        const char* name;
        const char* address;
        std::string credential;
        const char* text;
    };
    // The three ways to a message: a good answer, a refusal by the agent, and an address refused
    // by the library itself.
    const Scenario scenarios[] = {
        {"answered", "127.0.15.1", V2(), "status 0"},
        {"refused", "127.0.15.1", "nope", "status 1"},
        {"bad address", "no.such.address", V2(), "bad address"},
    };
    constexpr int kGuard = 64;
    // Neither zero nor a character of the expected texts, so an untouched byte cannot pass for a
    // terminator or for text.
    constexpr unsigned char kFill = 0xA5;
    for (const Scenario& s : scenarios) {
        // "status 0" has 8 characters: size 8 must cut it to 7 and a terminator, and size 9 just
        // holds it. Size 1 has room for the terminator alone, and size 0 for nothing.
        for (const int size : {0, 1, 2, 8, 9, 1024}) {
            SCOPED_TRACE(std::string(s.name) + ", size " + std::to_string(size));
            // The library is told only the size, while the 64 bytes behind it belong to the guard.
            std::vector<unsigned char> buffer(static_cast<std::size_t>(size + kGuard), kFill);
            int status = 0;
            zvb_power_control_send_command(s.address, kOff, &status,
                                           reinterpret_cast<char*>(buffer.data()), size,
                                           s.credential.c_str());
            for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], kFill) << "byte " << i << " written";
            }
            // With size 0 the guard starts at the first byte and has been checked already. There
            // is no room for a terminator to look for.
            if (size == 0) continue;
            const auto* text = reinterpret_cast<const char*>(buffer.data());
            // Bounded by the size, so a missing terminator gives a length equal to the size and
            // fails the next line instead of reading on into the guard.
            const std::size_t length = strnlen(text, static_cast<std::size_t>(size));
            ASSERT_LT(length, static_cast<std::size_t>(size)) << "not zero-terminated";
            EXPECT_EQ(std::string(text, length),
                      std::string(s.text).substr(0, static_cast<std::size_t>(size) - 1));
        }
    }
}

TEST(Zvbsdk, RefusesBadArgumentsAtOnce) {
    // A copy of its own keeps the pointers in the table valid for the whole test.
    const std::string v2 = V2();
    char message[64];
    int status = 0;
    struct Case {
        const char* name;
        const char* address;
        int action;
        int* status;
        char* message;
        int size;
        const char* credential;
        int result;
    };
    const std::string longCredential(300, 'c');
    // The rows separate two errors: ZVB_ERROR_ARGUMENT for null pointers, a negative size, an
    // action outside 0 to 2 and a credential of 300 characters, and ZVB_ERROR_ADDRESS for text
    // that is no plain IPv4 address of a single host.
    const Case cases[] = {
        {"null address", nullptr, kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"null status", "127.0.0.1", kOff, nullptr, message, 64, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"null message", "127.0.0.1", kOff, &status, nullptr, 64, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"null credential", "127.0.0.1", kOff, &status, message, 64, nullptr, ZVB_ERROR_ARGUMENT},
        {"all null", nullptr, kOff, nullptr, nullptr, 64, nullptr, ZVB_ERROR_ARGUMENT},
        {"negative size", "127.0.0.1", kOff, &status, message, -1, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"action 3", "127.0.0.1", 3, &status, message, 64, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"action -1", "127.0.0.1", -1, &status, message, 64, v2.c_str(), ZVB_ERROR_ARGUMENT},
        {"long credential", "127.0.0.1", kOff, &status, message, 64, longCredential.c_str(),
         ZVB_ERROR_ARGUMENT},
        {"empty address", "", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"name", "localhost", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"octet over 255", "127.0.0.256", kOff, &status, message, 64, v2.c_str(),
         ZVB_ERROR_ADDRESS},
        {"three octets", "127.0.1", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"trailing blank", "127.0.0.1 ", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"IPv6", "::1", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"any", "0.0.0.0", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"broadcast", "255.255.255.255", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
        {"multicast", "224.0.0.1", kOff, &status, message, 64, v2.c_str(), ZVB_ERROR_ADDRESS},
    };
    // Nothing listens here: had any of these been sent, it would have run into a timeout.
    UdpSocket listener("127.0.0.1", TestSettings().discoveryPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so the -1 below must come from this call and not from the one
        // before.
        status = 777;
        EXPECT_EQ(zvb_power_control_send_command(c.address, c.action, c.status, c.message, c.size,
                                                 c.credential),
                  c.result);
        // Where there is a status to write to, it becomes -1 even if another argument was the bad
        // one.
        if (c.status != nullptr) {
            EXPECT_EQ(status, -1);
        }
    }
    EXPECT_FALSE(listener.Receive(milliseconds(0))) << "a refused call sent something";
}

TEST(Zvbsdk, CallsOnSeveralThreadsEachGetTheirOwnAnswer) {
    AgentProcess agent(
        {"--prefix", "T", "--count", "8", "--address", "127.0.16.1", "--agent-version", ""});
    ASSERT_TRUE(agent.Start());
    std::vector<std::future<CallResult>> calls;
    for (int i = 0; i < 8; ++i) {
        const std::string address = "127.0.16." + std::to_string(i + 1);
        // Odd devices get a wrong credential, so a crossed answer would show.
        calls.push_back(
            std::async(std::launch::async, Call, address, kOff, i % 2 == 0 ? V1() : V2()));
    }
    // Collected by index and not by completion, so each result is compared with the device it was
    // asked of: i = 0 used the v1 credential and expects 0, i = 1 used the v2 credential and
    // expects 1.
    for (int i = 0; i < 8; ++i) {
        const CallResult r = calls[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(r.result, ZVB_OK) << r.message;
        EXPECT_EQ(r.status, i % 2 == 0 ? 0 : 1) << "device " << i;
    }
}

}  // namespace
}  // namespace zelvar::test
