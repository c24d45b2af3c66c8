#include "zvbsdk/PowerBatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <queue>
#include <vector>

#include "platform/SocketPoller.h"
#include "platform/UdpSocket.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerAnswerStatus.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

namespace {

using Clock = std::chrono::steady_clock;

// Longer credentials are refused rather than sent; a real one is 36 characters.
constexpr std::size_t kMaxCredentialLength = 256;
// Datagrams read from one ready socket before the timers and the other sockets get their turn.
constexpr int kReadsPerTurn = 16;

std::string SystemErrorText(int error) {
    char buffer[ZVB_ERROR_TEXT_SIZE] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

// A unicast IPv4 address in dotted decimal; no name lookup, no other notation.
bool ParseDeviceAddress(const char* text, in_addr& address) {
    if (inet_pton(AF_INET, text, &address) != 1) return false;
    const uint32_t host = ntohl(address.s_addr);
    return host != INADDR_ANY && host != INADDR_BROADCAST && !IN_MULTICAST(host);
}

bool MakeRequestId(std::string& id) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    id.clear();
    for (const unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0f]);
    }
    return true;
}

int MillisecondsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A request that never went on the wire: the library's own text is both message and error.
PowerCommandOutcome Refused(int result, const char* text, Clock::time_point started) {
    PowerCommandOutcome outcome;
    outcome.result = result;
    outcome.reason = ZVB_REASON_NOT_SENT;
    outcome.error = text;
    outcome.message = text;
    outcome.elapsedMs = MillisecondsSince(started);
    return outcome;
}

// A request on the wire.
struct Exchange {
    std::size_t index = 0;
    SocketHandle fd = kNoSocket;
    Ipv4Endpoint device;
    std::string id;
    std::string sealed;
    Clock::time_point started;
    Clock::time_point deadline;
    Clock::time_point nextSend;
    uint64_t generation = 0;  // tells a timer of this exchange from one of the slot's earlier use
    bool droppedUnreadable = false;
    bool droppedOversized = false;
    int lastError = 0;
};

struct Timer {
    Clock::time_point when;
    std::size_t slot;
    uint64_t generation;
    bool operator>(const Timer& other) const { return when > other.when; }
};

class BatchRun {
public:
    BatchRun(const PowerLink& link, int inFlight, std::span<const zvb_power_request> requests,
             const PowerBatch::Finished& finished)
        : m_link(link),
          m_requests(requests),
          m_finished(finished),
          m_slots(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, inFlight)),
                                        std::max<std::size_t>(1, requests.size()))) {
        for (std::size_t slot = m_slots.size(); slot-- > 0;) m_free.push_back(slot);
    }

    ~BatchRun() {
        for (Exchange& exchange : m_slots) CloseSocket(exchange.fd);
    }

    void Run() {
        std::vector<uint64_t> ready;
        while (m_next < m_requests.size() || m_active > 0) {
            StartWhatFits();
            if (m_active == 0) continue;
            RunDueTimers();
            if (m_active == 0) continue;
            if (!m_poller.Wait(WaitMilliseconds(), ready)) {
                FailEveryActive(errno);
                continue;
            }
            for (const uint64_t slot : ready) {
                if (m_slots[slot].fd != kNoSocket) Read(slot);
            }
        }
    }

private:
    void StartWhatFits() {
        while (m_next < m_requests.size() && !m_free.empty()) {
            if (!Start(m_next)) return;  // out of files: wait for a request in flight to end
            ++m_next;
        }
    }

    // False when the request must wait for a file; it then starts later, afresh.
    bool Start(std::size_t index) {
        const Clock::time_point started = Clock::now();
        const zvb_power_request& request = m_requests[index];
        if (request.address == nullptr || request.credential == nullptr) {
            Finish(index, Refused(ZVB_ERROR_ARGUMENT, "bad argument", started));
            return true;
        }
        if (request.action < 0 || request.action > 2) {
            Finish(index, Refused(ZVB_ERROR_ARGUMENT, "bad action", started));
            return true;
        }
        if (std::strlen(request.credential) > kMaxCredentialLength) {
            Finish(index, Refused(ZVB_ERROR_ARGUMENT, "bad credential", started));
            return true;
        }
        sockaddr_in device{};
        device.sin_family = AF_INET;
        if (!ParseDeviceAddress(request.address, device.sin_addr)) {
            Finish(index, Refused(ZVB_ERROR_ADDRESS, "bad address", started));
            return true;
        }
        device.sin_port = htons(m_link.settings.discoveryPort);

        PowerRequest message;
        if (!MakeRequestId(message.id)) {
            Finish(index, Refused(ZVB_ERROR_INTERNAL, "no random id", started));
            return true;
        }
        message.epoch = static_cast<int64_t>(std::time(nullptr));
        message.address = request.address;
        message.command = request.action;
        message.credential = request.credential;
        std::string sealed;
        const std::string json = BuildPowerRequest(message);
        if (json.empty() || SealMessage(m_link.settings.discoveryKey, json, sealed,
                                        m_link.settings.discoveryIv) != 0) {
            Finish(index, Refused(ZVB_ERROR_INTERNAL, "cannot seal request", started));
            return true;
        }

        std::string ignored;
        const SocketHandle fd = OpenConnectedUdpSocket(device, ignored, true);
        const int openError = errno;
        if (fd == kNoSocket && (openError == EMFILE || openError == ENFILE) && m_active > 0) {
            return false;
        }
        if (fd == kNoSocket) {
            FailUnsent(index, openError, started);
            return true;
        }
        const std::size_t slot = m_free.back();
        if (!m_poller.Add(fd, slot)) {
            const int addError = errno;
            CloseSocket(fd);
            if ((addError == EMFILE || addError == ENFILE || addError == ENOMEM ||
                 addError == ENOSPC) &&
                m_active > 0) {
                return false;
            }
            FailUnsent(index, addError, started);
            return true;
        }
        m_free.pop_back();
        ++m_active;
        Exchange& exchange = m_slots[slot];
        exchange.index = index;
        exchange.fd = fd;
        exchange.device = {device.sin_addr.s_addr, device.sin_port};
        exchange.id = std::move(message.id);
        exchange.sealed = std::move(sealed);
        exchange.started = started;
        exchange.deadline = Clock::now() + m_link.limit;
        exchange.nextSend = Clock::now();
        exchange.generation = ++m_generation;
        exchange.droppedUnreadable = false;
        exchange.droppedOversized = false;
        exchange.lastError = 0;
        Send(slot);
        return true;
    }

    // Sends (or resends) and sets the exchange's next timer.
    void Send(std::size_t slot) {
        Exchange& exchange = m_slots[slot];
        // A refused or failed send is retried like a lost one; the deadline still holds.
        if (send(exchange.fd, exchange.sealed.data(), exchange.sealed.size(), MSG_NOSIGNAL) < 0) {
            exchange.lastError = errno;
        }
        const Clock::time_point now = Clock::now();
        exchange.nextSend += m_link.resendAfter;
        if (exchange.nextSend <= now) exchange.nextSend = now + m_link.resendAfter;
        m_timers.push({std::min(exchange.nextSend, exchange.deadline), slot, exchange.generation});
    }

    void RunDueTimers() {
        while (!m_timers.empty()) {
            const Timer timer = m_timers.top();
            const Clock::time_point now = Clock::now();
            if (timer.when > now) return;
            m_timers.pop();
            Exchange& exchange = m_slots[timer.slot];
            if (exchange.fd == kNoSocket || exchange.generation != timer.generation) continue;
            if (now >= exchange.deadline) {
                TimedOut(timer.slot);
            } else if (now >= exchange.nextSend) {
                Send(timer.slot);
            } else {
                m_timers.push({std::min(exchange.nextSend, exchange.deadline), timer.slot,
                               exchange.generation});
            }
        }
    }

    int WaitMilliseconds() const {
        if (m_timers.empty()) return -1;
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(m_timers.top().when - Clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    }

    // Reads what is queued on a ready socket, a few datagrams a turn.
    void Read(std::size_t slot) {
        Exchange& exchange = m_slots[slot];
        char buffer[kMaxPowerDatagram + 1];
        for (int reads = 0; reads < kReadsPerTurn; ++reads) {
            const Clock::time_point now = Clock::now();
            if (now >= exchange.deadline) {
                TimedOut(slot);
                return;
            }
            if (now >= exchange.nextSend) return;  // the resend goes first
            sockaddr_in source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t length = recvfrom(exchange.fd, buffer, sizeof buffer, MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (length < 0) {
                if (errno == EINTR) continue;
                // EAGAIN, or an ICMP error from a peer that is not there.
                if (errno != EAGAIN && errno != EWOULDBLOCK) exchange.lastError = errno;
                return;
            }
            const Ipv4Endpoint from = sourceLength == sizeof source && source.sin_family == AF_INET
                                          ? Ipv4Endpoint{source.sin_addr.s_addr, source.sin_port}
                                          : Ipv4Endpoint{};
            const std::size_t size = static_cast<std::size_t>(length);
            const PowerDatagramJudgement judged = JudgePowerDatagram(
                m_link.settings, exchange.device, from, size,
                std::string_view(buffer, std::min(size, sizeof buffer)), exchange.id);
            switch (judged.verdict) {
                case PowerDatagramVerdict::Answer:
                    Answered(slot, judged.status);
                    return;
                case PowerDatagramVerdict::Unreadable:
                    exchange.droppedUnreadable = true;
                    break;
                case PowerDatagramVerdict::Oversized:
                    exchange.droppedOversized = true;
                    break;
                case PowerDatagramVerdict::OtherRequest:
                case PowerDatagramVerdict::OtherSource:
                    break;
            }
        }
    }

    void Answered(std::size_t slot, int status) {
        PowerCommandOutcome outcome;
        outcome.result = ZVB_OK;
        outcome.status = status;
        outcome.reason = ZVB_REASON_ANSWERED;
        outcome.message = "status " + std::to_string(status);
        End(slot, std::move(outcome));
    }

    void TimedOut(std::size_t slot) {
        const Exchange& exchange = m_slots[slot];
        PowerCommandOutcome outcome;
        outcome.result = ZVB_ERROR_TIMEOUT;
        outcome.message = "timeout";
        // A readable answer to another request (a late one) is no sign of a bad device.
        if (exchange.droppedUnreadable || exchange.droppedOversized) {
            outcome.reason = ZVB_REASON_BAD_ANSWER;
        } else if (exchange.lastError != 0) {
            outcome.reason = ZVB_REASON_NOT_SENT;
            outcome.error = SystemErrorText(exchange.lastError);
        } else {
            outcome.reason = ZVB_REASON_NO_ANSWER;
        }
        End(slot, std::move(outcome));
    }

    void FailEveryActive(int error) {
        for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
            if (m_slots[slot].fd == kNoSocket) continue;
            PowerCommandOutcome outcome;
            outcome.result = ZVB_ERROR_NETWORK;
            outcome.message = "network error";
            outcome.error = error != 0 ? SystemErrorText(error) : std::string("network error");
            End(slot, std::move(outcome));
        }
    }

    void FailUnsent(std::size_t index, int error, Clock::time_point started) {
        PowerCommandOutcome outcome;
        outcome.result = ZVB_ERROR_NETWORK;
        outcome.message = "network error";
        outcome.error = error != 0 ? SystemErrorText(error) : std::string("network error");
        outcome.elapsedMs = MillisecondsSince(started);
        Finish(index, std::move(outcome));
    }

    // Frees the slot first, so that the report may throw without leaking the socket.
    void End(std::size_t slot, PowerCommandOutcome outcome) {
        Exchange& exchange = m_slots[slot];
        m_poller.Remove(exchange.fd);
        CloseSocket(exchange.fd);
        exchange.fd = kNoSocket;
        exchange.sealed.clear();
        m_free.push_back(slot);
        --m_active;
        outcome.elapsedMs = MillisecondsSince(exchange.started);
        Finish(exchange.index, std::move(outcome));
    }

    void Finish(std::size_t index, PowerCommandOutcome outcome) {
        if (m_finished) m_finished(index, outcome);
    }

    const PowerLink& m_link;
    std::span<const zvb_power_request> m_requests;
    const PowerBatch::Finished& m_finished;
    SocketPoller m_poller;
    std::vector<Exchange> m_slots;
    std::vector<std::size_t> m_free;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    std::size_t m_next = 0;
    std::size_t m_active = 0;
    uint64_t m_generation = 0;
};

}  // namespace

PowerBatch::PowerBatch(const PowerLink& link, int inFlight)
    : m_link(link), m_inFlight(std::max(1, inFlight)) {}

void PowerBatch::Run(std::span<const zvb_power_request> requests, const Finished& finished) const {
    BatchRun(m_link, m_inFlight, requests, finished).Run();
}

}  // namespace zelvar
