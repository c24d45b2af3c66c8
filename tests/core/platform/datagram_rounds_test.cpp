// The datagram engine against hostile peers, in the three ways its callers use it: a shared socket
// with known addresses (refresh), a socket per request with resends (power), and any source within
// a window (discovery). Runs inside scripts/netns-run.sh: loopback is the whole network, and the
// only peers are the sockets of this process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/UdpSocket.h"
#include "platform/datagram/DatagramRounds.h"
#include "tests/support/HostilePeer.h"
#include "tests/support/TimeBounds.h"

namespace zelvar::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ending = DatagramRounds::Ending;

// Takes "answer" as the answer; records everything the engine reports.
class Recorder : public DatagramRounds::Caller {
public:
    explicit Recorder(std::vector<DatagramRounds::Request> requests)
        : m_requests(std::move(requests)),
          m_ended(m_requests.size()),
          m_finishedCalls(m_requests.size()),
          m_answers(m_requests.size()) {}

    bool Prepare(std::size_t index, DatagramRounds::Request& request) override {
        request = m_requests[index];
        return true;
    }
    bool Answer(std::size_t index, const DatagramRounds::Datagram& datagram) override {
        ++m_answers[index];
        return datagram.bytes == kPeerAnswer;
    }
    void Heard(const DatagramRounds::Datagram& datagram) override {
        heard.push_back(AddressOf(datagram.source) + " " + std::string(datagram.bytes));
    }
    void Finished(std::size_t index, const DatagramRounds::Ended& ended) override {
        m_ended[index] = ended;
        ++m_finishedCalls[index];
    }

    const std::optional<DatagramRounds::Ended>& Ended(std::size_t index) const {
        return m_ended[index];
    }
    int FinishedCalls(std::size_t index) const { return m_finishedCalls[index]; }
    int HeardFrom(const std::string& prefix) const {
        int count = 0;
        for (const std::string& line : heard) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    std::vector<std::string> heard;

private:
    std::vector<DatagramRounds::Request> m_requests;
    std::vector<std::optional<DatagramRounds::Ended>> m_ended;
    std::vector<int> m_finishedCalls;
    std::vector<int> m_answers;
};

// How the callers use the engine for known addresses.
enum class Way { SharedSocket, OwnSockets };

struct KnownRun {
    Way way;
    DatagramRounds::Setup setup;
    SocketHandle shared = kNoSocket;

    explicit KnownRun(Way w, Clock::duration limit = 400ms) : way(w) {
        setup.limit = limit;
        if (way == Way::SharedSocket) {
            shared = Bound(Endpoint("127.0.0.1", 0));
            setup.sockets = {shared};
        } else {
            setup.resendAfter = 150ms;
        }
    }
    ~KnownRun() { CloseSocket(shared); }

    DatagramRounds::Request To(const sockaddr_in& to) const {
        DatagramRounds::Request request;
        request.to = to;
        request.payload = "request";
        request.socket = way == Way::SharedSocket ? 0 : DatagramRounds::kOwnSocket;
        return request;
    }
};

const char* NameOf(Way way) { return way == Way::SharedSocket ? "shared socket" : "own sockets"; }

// Peers at 127.0.NET.1 and up, each behaving as `behaviour(i)` says, with a request to each made
// by `to`.
template <typename MakeRequest, typename BehaviourOf>
std::vector<DatagramRounds::Request> PeersAt(int net, int count, BehaviourOf behaviour,
                                             std::vector<std::unique_ptr<Peer>>& peers,
                                             MakeRequest to) {
    std::vector<DatagramRounds::Request> requests;
    for (int i = 0; i < count; ++i) {
        const std::string address = "127.0." + std::to_string(net) + "." + std::to_string(i + 1);
        peers.push_back(std::make_unique<Peer>(address.c_str(), behaviour(i)));
        requests.push_back(to(Endpoint(address.c_str(), peers.back()->Port())));
    }
    return requests;
}

Behaviour AllAnswer(int) { return Behaviour::Answers; }

struct HostileCase {
    Behaviour behaviour;
    Ending ending;  // of the hostile peer's request
};

// One hostile peer and one good one, each way: the good one is answered at once whatever the
// other does, and the hostile one ends by its deadline, once.
TEST(DatagramRounds, KnownAddressesEndByTheirDeadlineWhateverAPeerDoes) {
    const HostileCase cases[] = {
        {Behaviour::Answers, Ending::Answered}, {Behaviour::Silent, Ending::TimedOut},
        {Behaviour::Floods, Ending::TimedOut},  {Behaviour::Twice, Ending::Answered},
        {Behaviour::Late, Ending::TimedOut},    {Behaviour::WrongSource, Ending::TimedOut},
    };
    for (const Way way : {Way::SharedSocket, Way::OwnSockets}) {
        for (const HostileCase& c : cases) {
            SCOPED_TRACE(std::string(NameOf(way)) + ", the peer " + NameOf(c.behaviour));
            Peer hostile("127.0.1.1", c.behaviour);
            Peer good("127.0.1.2", Behaviour::Answers);
            KnownRun run(way);
            Recorder recorder({run.To(Endpoint("127.0.1.1", hostile.Port())),
                               run.To(Endpoint("127.0.1.2", good.Port()))});
            run.setup.count = 2;
            const auto started = Clock::now();
            EXPECT_EQ(DatagramRounds::Run(run.setup, recorder), DatagramRounds::Outcome::Done);
            // A flood held a refresh for many times its wait before reads were bounded.
            EXPECT_LT(Clock::now() - started, LimitWithMargin(400ms, 600ms));
            for (std::size_t i = 0; i < 2; ++i) {
                ASSERT_TRUE(recorder.Ended(i).has_value());
                EXPECT_EQ(recorder.FinishedCalls(i), 1);
            }
            EXPECT_EQ(recorder.Ended(0)->ending, c.ending);
            EXPECT_TRUE(recorder.Ended(0)->sent);
            EXPECT_EQ(recorder.Ended(1)->ending, Ending::Answered);
            // A stranger's datagram is handed over as such on a shared socket; a connected one
            // never reads it.
            const int fromStranger = recorder.HeardFrom("127.0.9.9");
            if (c.behaviour == Behaviour::WrongSource && way == Way::SharedSocket) {
                EXPECT_GE(fromStranger, 1);
            } else {
                EXPECT_EQ(fromStranger, 0);
            }
            EXPECT_EQ(recorder.HeardFrom("127.0.1.2"), 0);
        }
    }
}

TEST(DatagramRounds, RequestsAreResentUntilTheDeadlineOnlyWhenAsked) {
    for (const Way way : {Way::SharedSocket, Way::OwnSockets}) {
        SCOPED_TRACE(NameOf(way));
        Peer silent("127.0.1.3", Behaviour::Silent);
        KnownRun run(way, 500ms);
        Recorder recorder({run.To(Endpoint("127.0.1.3", silent.Port()))});
        run.setup.count = 1;
        DatagramRounds::Run(run.setup, recorder);
        // Own sockets resend every 150 ms: at 0, 150, 300 and 450 ms.
        if (way == Way::OwnSockets) {
            EXPECT_GE(silent.Requests(), 3);
            EXPECT_LE(silent.Requests(), 4);
        } else {
            EXPECT_EQ(silent.Requests(), 1);
        }
    }
}

// A send that fails with ENOBUFS or EAGAIN for one address, through the seam: the other
// addresses are still asked and answered, the failing one is tried again after a pause (not in
// a spin) until its deadline, and it ends with the error.
TEST(DatagramRounds, ASendRefusedForWantOfRoomPausesWithoutHoldingTheOthers) {
    for (const int refusal : {ENOBUFS, EAGAIN}) {
        for (const Way way : {Way::SharedSocket, Way::OwnSockets}) {
            SCOPED_TRACE(std::string(NameOf(way)) + (refusal == ENOBUFS ? " ENOBUFS" : " EAGAIN"));
            std::vector<std::unique_ptr<Peer>> peers;
            KnownRun run(way, 400ms);
            const std::vector<DatagramRounds::Request> requests =
                PeersAt(2, 20, AllAnswer, peers, [&](const sockaddr_in& to) { return run.To(to); });
            const in_addr_t refused = requests[1].to.sin_addr.s_addr;
            std::atomic<int> attempts{0};
            run.setup.send = RefusingSendsTo(refused, refusal, attempts);
            run.setup.count = requests.size();
            Recorder recorder(requests);
            DatagramRounds::Run(run.setup, recorder);
            for (std::size_t i = 0; i < requests.size(); ++i) {
                ASSERT_TRUE(recorder.Ended(i).has_value()) << i;
                if (i == 1) continue;
                EXPECT_EQ(recorder.Ended(i)->ending, Ending::Answered) << i;
            }
            EXPECT_EQ(recorder.Ended(1)->ending, Ending::TimedOut);
            EXPECT_FALSE(recorder.Ended(1)->sent);
            EXPECT_EQ(recorder.Ended(1)->error, refusal);
            // 400 ms in pauses of 20 ms: some 20 tries. A spin made some hundred thousand.
            EXPECT_GE(attempts.load(), 2);
            EXPECT_LE(attempts.load(), 40);
        }
    }
}

// EAGAIN from a shared socket that is full for a moment: each refused request goes out once the
// pause is over, with a single try in between.
TEST(DatagramRounds, RequestsRefusedByAFullSocketGoOutAfterThePause) {
    std::vector<std::unique_ptr<Peer>> peers;
    KnownRun run(Way::SharedSocket, 1s);
    const std::vector<DatagramRounds::Request> requests =
        PeersAt(3, 5, AllAnswer, peers, [&](const sockaddr_in& to) { return run.To(to); });
    int calls = 0;
    run.setup.send = [&](SocketHandle fd, std::string_view bytes, const sockaddr_in* to) {
        if (++calls <= 3) {
            errno = EAGAIN;
            return ssize_t{-1};
        }
        return DatagramRounds::SystemSend(fd, bytes, to);
    };
    run.setup.count = requests.size();
    Recorder recorder(requests);
    DatagramRounds::Run(run.setup, recorder);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(recorder.Ended(i).has_value());
        EXPECT_EQ(recorder.Ended(i)->ending, Ending::Answered) << i;
    }
    // Three refusals, then one send each.
    EXPECT_EQ(calls, 3 + 5);
}

TEST(DatagramRounds, InFlightLimitStartsTheRestAsRequestsEnd) {
    std::vector<std::unique_ptr<Peer>> peers;
    KnownRun run(Way::OwnSockets, 300ms);
    const std::vector<DatagramRounds::Request> requests = PeersAt(
        4, 6, [](int i) { return i % 2 == 0 ? Behaviour::Answers : Behaviour::Silent; }, peers,
        [&](const sockaddr_in& to) { return run.To(to); });
    run.setup.count = requests.size();
    run.setup.inFlight = 2;
    Recorder recorder(requests);
    DatagramRounds::Run(run.setup, recorder);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(recorder.Ended(i).has_value());
        EXPECT_EQ(recorder.Ended(i)->ending, i % 2 == 0 ? Ending::Answered : Ending::TimedOut);
    }
}

// Discovery's way: broadcasts and targets, answers from anyone within the window, on sockets that
// stay open between runs.
class AnySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_socket = Bound(Endpoint("127.0.0.1", 0));
        m_setup.anySource = true;
        m_setup.sockets = {m_socket};
        m_setup.window = 400ms;
    }
    void TearDown() override { CloseSocket(m_socket); }

    DatagramRounds::Request To(const sockaddr_in& to) const {
        DatagramRounds::Request request;
        request.to = to;
        request.payload = "request";
        request.socket = 0;
        return request;
    }

    SocketHandle m_socket = kNoSocket;
    DatagramRounds::Setup m_setup;
};

TEST_F(AnySourceTest, ABroadcastIsAnsweredByEveryoneAndTheWindowHoldsUnderAFlood) {
    Peer first("127.0.5.1", Behaviour::Answers, 0, true);
    Peer second("127.0.5.2", Behaviour::Twice, first.Port(), true);
    Peer flood("127.0.5.3", Behaviour::Floods, first.Port(), true);
    Recorder recorder({To(Endpoint("255.255.255.255", first.Port()))});
    m_setup.count = 1;
    const auto started = Clock::now();
    EXPECT_EQ(DatagramRounds::Run(m_setup, recorder), DatagramRounds::Outcome::Done);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, LimitWithMargin(400ms, 600ms));
    ASSERT_TRUE(recorder.Ended(0).has_value());
    EXPECT_EQ(recorder.Ended(0)->ending, Ending::Sent);
    EXPECT_EQ(recorder.HeardFrom("127.0.5.1 answer"), 1);
    EXPECT_EQ(recorder.HeardFrom("127.0.5.2 answer"), 2);  // every datagram counts here
    EXPECT_GT(recorder.HeardFrom("127.0.5.3 garbage"), 0);
}

TEST_F(AnySourceTest, ALateAnswerWaitsOnTheKeptSocketForTheNextRun) {
    Peer late("127.0.5.4", Behaviour::Late, 0, false, 600ms);
    Recorder first({To(Endpoint("127.0.5.4", late.Port()))});
    m_setup.count = 1;
    m_setup.window = 300ms;
    DatagramRounds::Run(m_setup, first);
    EXPECT_EQ(first.HeardFrom("127.0.5.4"), 0);
    // The next run sends nothing; the answer of the last one arrives meanwhile and is read.
    Recorder second({});
    m_setup.count = 0;
    m_setup.window = 800ms;
    DatagramRounds::Run(m_setup, second);
    EXPECT_EQ(second.HeardFrom("127.0.5.4 answer"), 1);
}

TEST_F(AnySourceTest, PacedTargetsGoOutInTimeAndARefusedOneIsToldAtTheEnd) {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<DatagramRounds::Request> requests =
        PeersAt(6, 8, AllAnswer, peers, [&](const sockaddr_in& to) { return To(to); });
    for (std::size_t i = 0; i < requests.size(); ++i) requests[i].notBefore = 20ms * i;
    const in_addr_t refused = requests[3].to.sin_addr.s_addr;
    std::atomic<int> attempts{0};
    m_setup.send = RefusingSendsTo(refused, ENOBUFS, attempts);
    // Beyond the window: never sent, and told so without an error.
    requests.push_back(To(Endpoint("127.0.6.99", 9)));
    requests.back().notBefore = 10s;
    m_setup.count = requests.size();
    Recorder recorder(requests);
    DatagramRounds::Run(m_setup, recorder);
    for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(recorder.Ended(i).has_value());
        if (i == 3) continue;
        EXPECT_EQ(recorder.Ended(i)->ending, Ending::Sent) << i;
        EXPECT_EQ(recorder.HeardFrom("127.0.6." + std::to_string(i + 1) + " answer"), 1) << i;
    }
    EXPECT_EQ(recorder.Ended(3)->ending, Ending::NotSent);
    EXPECT_EQ(recorder.Ended(3)->error, ENOBUFS);
    EXPECT_LE(attempts.load(), 40);
    ASSERT_TRUE(recorder.Ended(8).has_value());
    EXPECT_EQ(recorder.Ended(8)->ending, Ending::NotSent);
    EXPECT_EQ(recorder.Ended(8)->error, 0);
}

// What a caller throws goes on; the sockets of the run are closed.
TEST(DatagramRounds, AThrowingCallerEndsTheRunAndLeavesNoSocket) {
    struct Thrower : Recorder {
        using Recorder::Recorder;
        void Finished(std::size_t, const DatagramRounds::Ended&) override {
            throw std::runtime_error("caller");
        }
    };
    Peer good("127.0.7.1", Behaviour::Answers);
    KnownRun run(Way::OwnSockets, 300ms);
    run.setup.count = 3;
    Thrower thrower({run.To(Endpoint("127.0.7.1", good.Port())),
                     run.To(Endpoint("127.0.7.1", good.Port())),
                     run.To(Endpoint("127.0.7.1", good.Port()))});
    const auto descriptors = [] {
        int count = 0;
        for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
        return count;
    };
    const int before = descriptors();
    EXPECT_THROW(DatagramRounds::Run(run.setup, thrower), std::runtime_error);
    EXPECT_EQ(descriptors(), before);
}

}  // namespace
}  // namespace zelvar::test
