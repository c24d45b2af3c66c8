/*
 * Drives many UDP requests from one thread by giving each a slot from start to end. A loop starts
 * requests while slots are free, runs due timers for sends and deadlines, then waits for sockets
 * and hands what it reads to the caller. With known peers, an answer is matched to its slot and
 * the run lasts until every request has ended; with anySource, a request ends once sent,
 * everything read goes to Heard, and the run lasts for the window. Slots, timers and the map of
 * waiting requests must change together, which is why End is the one place that frees a slot.
 */
#include "platform/datagram/DatagramRounds.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <queue>
#include <unordered_map>

#include "platform/SocketPoller.h"

namespace zelvar {
namespace {

using Clock = DatagramRounds::Clock;
using Request = DatagramRounds::Request;
using Ending = DatagramRounds::Ending;

// Poller tokens below this value are slot indexes; shared socket i has 2^62 + i. The wake token is
// larger still, so it must be tested before the shared range.
constexpr uint64_t kSharedToken = uint64_t{1} << 62;
constexpr uint64_t kWakeToken = uint64_t{1} << 63;

// These errors mean "try again shortly", not that the request failed: Send retries them after
// sendPause, even when resending is off.
bool RoomLacking(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

// A request between its start and its end.
struct Slot {
    bool active = false;
    std::size_t index = 0;
    Request request;
    SocketHandle own = kNoSocket;
    Clock::time_point started;
    Clock::time_point deadline;
    Clock::time_point nextSend;
    std::optional<Clock::time_point> firstSent;
    int sendError = 0;        // of the last send; cleared by one that goes out
    int socketError = 0;      // reported on its own socket (ICMP)
    uint64_t generation = 0;  // tells a timer of this request from one of the slot's earlier use
};

// Timers are not taken out of the queue when their request ends; a leftover one is recognised by
// its generation when it comes up and is dropped.
struct Timer {
    Clock::time_point when;
    std::size_t slot;
    uint64_t generation;
    bool operator>(const Timer& other) const { return when > other.when; }
};

class RoundsRun {
public:
    // The number of slots is inFlight, but no more than count and at least 1: inFlight 64 with
    // count 10 makes 10 slots, inFlight 0 makes one. The vector is not resized afterwards, so
    // references to a slot stay valid across calls to the caller.
    RoundsRun(const DatagramRounds::Setup& setup, DatagramRounds::Caller& caller)
        : m_setup(setup),
          m_caller(caller),
          m_slots(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, setup.inFlight)),
                                        std::max<std::size_t>(1, setup.count))),
          m_buffer(std::max<std::size_t>(1, setup.readBytes)) {
        for (std::size_t slot = m_slots.size(); slot-- > 0;) m_free.push_back(slot);
    }

    // Closes the sockets of requests still in flight when the run is stopped or a caller's method
    // throws. The shared sockets belong to the caller and stay open.
    ~RoundsRun() {
        for (Slot& slot : m_slots) CloseSocket(slot.own);
    }

    DatagramRounds::Outcome Run() {
        m_start = Clock::now();
        m_windowEnd = m_start + m_setup.window;
        for (std::size_t i = 0; i < m_setup.sockets.size(); ++i) {
            if (m_setup.sockets[i] != kNoSocket) m_poller.Add(m_setup.sockets[i], kSharedToken + i);
        }
        if (m_setup.wake != kNoSocket) m_poller.Add(m_setup.wake, kWakeToken);

        std::vector<uint64_t> ready;
        for (;;) {
            if (m_setup.anySource ? Clock::now() >= m_windowEnd
                                  : m_next >= m_setup.count && m_active == 0) {
                break;
            }
            StartWhatFits();
            RunDueTimers();
            // Nothing is in flight, so no answer can come and a wait might have no end; the loop
            // goes back to start more requests or to finish.
            if (!m_setup.anySource && m_active == 0) continue;
            // Pending idle work makes this a mere look at the sockets, so datagrams are still
            // served between two pieces of that work.
            const int timeout = m_caller.HasIdleWork() ? 0 : WaitMilliseconds();
            if (!m_poller.Wait(timeout, ready)) {
                // A broken wait affects every request in flight. With known peers, the loop then
                // goes on to those not yet started.
                FailEveryActive(errno);
                if (m_setup.anySource) break;
                continue;
            }
            if (ready.empty()) {
                if (m_caller.HasIdleWork()) m_caller.DoIdleWork();
                continue;
            }
            for (const uint64_t token : ready) {
                if (token == kWakeToken) {
                    // Stopping leaves at once: requests in flight get no Finished call.
                    if (m_caller.Woken()) return DatagramRounds::Outcome::Stopped;
                } else if (token >= kSharedToken) {
                    ReadShared(static_cast<std::size_t>(token - kSharedToken));
                } else if (m_slots[token].active && m_slots[token].own != kNoSocket) {
                    ReadOwn(static_cast<std::size_t>(token));
                }
            }
        }
        // Any source: what the window left unsent ends with it.
        for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
            if (m_slots[slot].active) End(slot, Ending::NotSent);
        }
        return DatagramRounds::Outcome::Done;
    }

private:
    void StartWhatFits() {
        while (m_next < m_setup.count && !m_free.empty()) {
            if (!Start()) return;  // out of files: wait for a request in flight to end
            ++m_next;
        }
    }

    // Starts request m_next; false when it must wait for a file (it keeps what it prepared).
    bool Start() {
        const std::size_t index = m_next;
        const Clock::time_point started = Clock::now();
        if (!m_waitingForFile) {
            m_prepared = Request{};
            // When the caller declines a request, it counts as dealt with: it takes no slot and
            // gets no Finished call.
            if (!m_caller.Prepare(index, m_prepared)) return true;
        }
        m_waitingForFile = false;
        // The slot is only looked at here and is popped once the socket is known to be good, so
        // the early returns below leave it free.
        const std::size_t slotIndex = m_free.back();
        SocketHandle own = kNoSocket;
        if (m_prepared.socket == DatagramRounds::kOwnSocket) {
            std::string ignored;
            own = OpenConnectedUdpSocket(m_prepared.to, ignored, true);
            int error = errno;
            if (own != kNoSocket && !m_poller.Add(own, slotIndex)) {
                error = errno;
                CloseSocket(own);
                own = kNoSocket;
            }
            if (own == kNoSocket) {
                const bool lacking =
                    error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC;
                // Waiting helps only while another request can end and give back its descriptor.
                // With 3 in flight, EMFILE keeps the prepared request for a later try, without a
                // second Prepare; with none in flight, it is reported as NotSent, or the run would
                // never end.
                if (lacking && m_active > 0) {
                    m_waitingForFile = true;
                    return false;
                }
                Report(index, Ending::NotSent, error, false, started);
                return true;
            }
        } else if (m_prepared.socket >= m_setup.sockets.size() ||
                   m_setup.sockets[m_prepared.socket] == kNoSocket) {
            Report(index, Ending::NotSent, EBADF, false, started);
            return true;
        }
        m_free.pop_back();
        ++m_active;
        Slot& slot = m_slots[slotIndex];
        slot.active = true;
        slot.index = index;
        slot.request = std::move(m_prepared);
        slot.own = own;
        slot.started = started;
        const Clock::time_point now = Clock::now();
        // The limit counts from here, not from the first send. At 50 ms into the run, with a limit
        // of 100 ms and notBefore 200 ms, the deadline at 150 ms comes first and the request times
        // out unsent.
        slot.deadline = m_setup.anySource ? m_windowEnd : now + m_setup.limit;
        slot.nextSend = std::max(now, m_start + slot.request.notBefore);
        slot.firstSent.reset();
        slot.sendError = 0;
        slot.socketError = 0;
        slot.generation = ++m_generation;
        // Entered before the first send, so that even an immediate answer finds its request.
        if (own == kNoSocket && !m_setup.anySource) m_waiting[KeyOf(slot)] = slotIndex;
        if (slot.nextSend <= now) {
            Send(slotIndex);
        } else {
            Schedule(slotIndex);
        }
        return true;
    }

    // Socket number in the upper half, address in network byte order in the lower: socket 2 and
    // 0x0100007f give 0x20100007f. The port is left out, so an answer from another port of the
    // same peer still matches.
    static uint64_t KeyOf(std::size_t socket, in_addr_t address) {
        return (uint64_t{socket} << 32) | address;
    }
    static uint64_t KeyOf(const Slot& slot) {
        return KeyOf(slot.request.socket, slot.request.to.sin_addr.s_addr);
    }

    // The earlier of the two times is enough: the timer's handler decides which is due and a send
    // schedules the next, so a running request has one live timer.
    void Schedule(std::size_t slotIndex) {
        const Slot& slot = m_slots[slotIndex];
        m_timers.push({std::min(slot.nextSend, slot.deadline), slotIndex, slot.generation});
    }

    // Sends (or resends) and sets the request's next timer; may end it.
    void Send(std::size_t slotIndex) {
        Slot& slot = m_slots[slotIndex];
        const bool own = slot.own != kNoSocket;
        const Clock::time_point now = Clock::now();
        const SocketHandle fd = own ? slot.own : m_setup.sockets[slot.request.socket];
        if (m_setup.send(fd, slot.request.payload, own ? nullptr : &slot.request.to) < 0) {
            const int error = errno;
            slot.sendError = error;
            if (RoomLacking(error)) {
                // A pause, not a spin; the other requests go on meanwhile (ENOBUFS may be one
                // address's alone, a neighbour entry that cannot be made).
                slot.nextSend = now + m_setup.sendPause;
                Schedule(slotIndex);
                return;
            }
            // Refused for good: with resends it is tried again like a lost one.
            if (m_setup.anySource || m_setup.resendAfter <= Clock::duration::zero()) {
                End(slotIndex, Ending::NotSent);
                return;
            }
        } else {
            slot.sendError = 0;
            // Resends keep the first time, so WentOut is called once per request. The time was
            // taken before the send, so it is not later than the real departure.
            if (!slot.firstSent) {
                slot.firstSent = now;
                m_caller.WentOut(slot.index);
            }
            if (m_setup.anySource) {
                End(slotIndex, Ending::Sent);
                return;
            }
        }
        if (m_setup.resendAfter > Clock::duration::zero()) {
            // Adding to the planned time keeps late timers from drifting: with 500 ms between
            // sends, one due at 1000 and run at 1020 is followed by 1500. If it runs only at 1700,
            // 1500 is already past and the next is 2200.
            slot.nextSend += m_setup.resendAfter;
            if (slot.nextSend <= now) slot.nextSend = now + m_setup.resendAfter;
        } else {
            slot.nextSend = Clock::time_point::max();
        }
        Schedule(slotIndex);
    }

    void RunDueTimers() {
        while (!m_timers.empty()) {
            const Timer timer = m_timers.top();
            // The clock is read anew for each timer, since sends and calls to the caller take
            // time.
            const Clock::time_point now = Clock::now();
            if (timer.when > now) return;
            m_timers.pop();
            Slot& slot = m_slots[timer.slot];
            if (!slot.active || slot.generation != timer.generation) continue;
            // The deadline is tested first: when both are due, the request ends without one more
            // send.
            if (now >= slot.deadline) {
                End(timer.slot, m_setup.anySource ? Ending::NotSent : Ending::TimedOut);
            } else if (now >= slot.nextSend) {
                Send(timer.slot);
            } else {
                Schedule(timer.slot);
            }
        }
    }

    int WaitMilliseconds() const {
        Clock::time_point until = Clock::time_point::max();
        if (!m_timers.empty()) until = m_timers.top().when;
        if (m_setup.anySource) until = std::min(until, m_windowEnd);
        if (until == Clock::time_point::max()) return -1;
        // Rounded up, since a wait of 2.3 ms cut to 2 would wake too early and then spin on zero
        // timeouts. The clamp turns past times into 0 and keeps the result within an int.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
    }

    // Reads one datagram; false when there was none to read.
    bool Receive(SocketHandle fd, DatagramRounds::Datagram& datagram, int& error) {
        for (;;) {
            socklen_t sourceLength = sizeof datagram.source;
            datagram.source = sockaddr_in{};
            const ssize_t length =
                recvfrom(fd, m_buffer.data(), m_buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&datagram.source), &sourceLength);
            if (length < 0) {
                if (errno == EINTR) continue;
                error = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
                return false;
            }
            if (sourceLength != sizeof datagram.source || datagram.source.sin_family != AF_INET) {
                datagram.source = sockaddr_in{};
            }
            datagram.size = static_cast<std::size_t>(length);
            datagram.bytes =
                std::string_view(m_buffer.data(), std::min(datagram.size, m_buffer.size()));
            datagram.received = Clock::now();
            return true;
        }
    }

    // A socket of one request: a few datagrams a turn.
    void ReadOwn(std::size_t slotIndex) {
        Slot& slot = m_slots[slotIndex];
        for (int reads = 0; reads < DatagramRounds::kReadsPerTurn; ++reads) {
            const Clock::time_point now = Clock::now();
            if (now >= slot.deadline) {
                End(slotIndex, Ending::TimedOut);
                return;
            }
            // The unread datagram is not lost: the socket stays ready, so the next wait reports it
            // again after the timers have run.
            if (now >= slot.nextSend) return;  // the resend goes first
            DatagramRounds::Datagram datagram;
            datagram.socket = DatagramRounds::kOwnSocket;
            int error = 0;
            if (!Receive(slot.own, datagram, error)) {
                // An ICMP error from a peer that is not there belongs to this request alone.
                if (error != 0) slot.socketError = error;
                return;
            }
            if (datagram.source.sin_addr.s_addr != slot.request.to.sin_addr.s_addr ||
                datagram.source.sin_port != slot.request.to.sin_port) {
                m_caller.Heard(datagram);
                continue;
            }
            datagram.firstSent = slot.firstSent;
            if (m_caller.Answer(slot.index, datagram)) {
                End(slotIndex, Ending::Answered);
                return;
            }
        }
    }

    // One of the caller's sockets: a few datagrams a turn, each to the request of its source or,
    // from anywhere, to the caller.
    void ReadShared(std::size_t socket) {
        const SocketHandle fd = m_setup.sockets[socket];
        // The bound keeps one busy socket from holding up timers and the other sockets; what
        // remains is reported by the next wait.
        for (int reads = 0; reads < DatagramRounds::kReadsPerTurn; ++reads) {
            if (m_setup.anySource && Clock::now() >= m_windowEnd) return;
            DatagramRounds::Datagram datagram;
            datagram.socket = socket;
            int error = 0;
            // An error here cannot be tied to one request, so it just ends the turn.
            if (!Receive(fd, datagram, error)) return;
            if (m_setup.anySource) {
                m_caller.Heard(datagram);
                continue;
            }
            const uint64_t key = KeyOf(socket, datagram.source.sin_addr.s_addr);
            const auto found = m_waiting.find(key);
            if (found == m_waiting.end()) {
                m_caller.Heard(datagram);
                continue;
            }
            const std::size_t slotIndex = found->second;
            Slot& slot = m_slots[slotIndex];
            // The time of reading decides, so an answer read after the deadline does not count
            // even if the timer has not run yet.
            if (datagram.received >= slot.deadline) {
                End(slotIndex, Ending::TimedOut);
                continue;
            }
            datagram.firstSent = slot.firstSent;
            // If the caller rejects the datagram, the request stays in the map and goes on waiting
            // for another.
            if (m_caller.Answer(slot.index, datagram)) End(slotIndex, Ending::Answered);
        }
    }

    void FailEveryActive(int error) {
        for (std::size_t slot = 0; slot < m_slots.size(); ++slot) {
            if (!m_slots[slot].active) continue;
            m_slots[slot].socketError = error;
            End(slot, Ending::Failed);
        }
    }

    // Frees the slot first, so that the report may throw without leaking the socket.
    void End(std::size_t slotIndex, Ending ending) {
        Slot& slot = m_slots[slotIndex];
        if (slot.own != kNoSocket) {
            // The poller must let go of the socket before it is closed, because the system may
            // give the same number to the next one opened.
            m_poller.Remove(slot.own);
            CloseSocket(slot.own);
            slot.own = kNoSocket;
        } else if (!m_setup.anySource) {
            m_waiting.erase(KeyOf(slot));
        }
        slot.active = false;
        slot.request.payload.clear();
        m_free.push_back(slotIndex);
        --m_active;
        // An error reported on the socket takes precedence over a failed send, as it tells more
        // about the peer.
        const int error = slot.socketError != 0 ? slot.socketError : slot.sendError;
        Report(slot.index, ending, error, slot.firstSent.has_value(), slot.started);
    }

    void Report(std::size_t index, Ending ending, int error, bool sent, Clock::time_point started) {
        DatagramRounds::Ended ended;
        ended.ending = ending;
        ended.error = error;
        ended.sent = sent;
        ended.started = started;
        m_caller.Finished(index, ended);
    }

    const DatagramRounds::Setup& m_setup;
    DatagramRounds::Caller& m_caller;
    SocketPoller m_poller;
    std::vector<Slot> m_slots;
    std::vector<std::size_t> m_free;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    // Shared sockets, known addresses: the waiting request of each socket and source address.
    std::unordered_map<uint64_t, std::size_t> m_waiting;
    std::vector<char> m_buffer;
    Request m_prepared;
    bool m_waitingForFile = false;
    Clock::time_point m_start;
    Clock::time_point m_windowEnd;
    std::size_t m_next = 0;
    std::size_t m_active = 0;
    // Raised for every request that takes a slot, so two uses of one slot never share a number.
    uint64_t m_generation = 0;
};

}  // namespace

ssize_t DatagramRounds::SystemSend(SocketHandle socket, std::string_view bytes,
                                   const sockaddr_in* to) {
    // MSG_DONTWAIT keeps a blocking socket of the caller from stalling the whole loop. A null
    // address with length 0 is for connected sockets, which already have their peer.
    return sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(to), to != nullptr ? sizeof *to : 0);
}

DatagramRounds::Outcome DatagramRounds::Run(const Setup& setup, Caller& caller) {
    return RoundsRun(setup, caller).Run();
}

}  // namespace zelvar
