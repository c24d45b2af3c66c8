#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"

namespace zelvar {

// Sends a set of UDP requests and collects their answers from one thread, in one of two modes:
//
// - Known addresses (refresh, power): each request goes to one address and is answered only
//   from there, until the answer or its own deadline; requests start in index order with at most
//   `inFlight` of them waiting at once. A request either has a socket of its own, connected to
//   its address (the system drops other sources and tells this request alone of its ICMP
//   errors), or shares one of the caller's sockets, where the source address picks the request
//   (so the caller sends at most one request per address on a shared socket).
// - Any source (discovery): broadcasts and targets go out from the caller's sockets, each when
//   it is due, and every datagram read on those sockets until the window ends is handed over,
//   whoever sent it. The sockets stay the caller's, so an answer that arrives after the window
//   waits on its socket for the next run.
//
// In both, every turn checks the deadlines, reads at most `kReadsPerTurn` datagrams from each
// ready socket (a flooding peer holds neither its request past its deadline nor the others) and
// sends what is due. A send the system refuses for want of room (ENOBUFS, EAGAIN) is tried again
// after `sendPause` while the other requests go on: nothing spins and no address is left unasked.
class DatagramRounds {
public:
    using Clock = std::chrono::steady_clock;

    // Datagrams read from one ready socket before the timers and the other sockets get their turn.
    static constexpr int kReadsPerTurn = 16;
    static constexpr std::size_t kOwnSocket = static_cast<std::size_t>(-1);

    // How a datagram goes out: `to` is null on a connected socket. Returns what sendto() does,
    // with errno set. Tests put a failing one in place of the system's.
    using SendFunction =
        std::function<ssize_t(SocketHandle socket, std::string_view bytes, const sockaddr_in* to)>;
    static ssize_t SystemSend(SocketHandle socket, std::string_view bytes, const sockaddr_in* to);

    // One request as it goes out.
    struct Request {
        sockaddr_in to{};
        std::string payload;
        // An index into Setup::sockets, or kOwnSocket for a socket of its own connected to `to`.
        std::size_t socket = kOwnSocket;
        // From the start of the run: not sent before (a pace for many targets).
        Clock::duration notBefore{};
    };

    // A datagram as read: its first Setup::readBytes bytes and its size on the wire.
    struct Datagram {
        std::size_t socket = 0;  // the shared socket's index, or kOwnSocket
        sockaddr_in source{};
        std::string_view bytes;
        std::size_t size = 0;
        Clock::time_point received;
        // The request's first send that went out (known addresses only).
        std::optional<Clock::time_point> firstSent;
    };

    enum class Ending {
        Answered,  // the caller took an answer
        TimedOut,  // its deadline passed without one
        Sent,      // any-source mode: it went out
        NotSent,   // no socket, a send the system refused for good, or the window ended first
        Failed,    // waiting for the sockets failed
    };

    struct Ended {
        Ending ending = Ending::NotSent;
        // The last error of its sends or of its own socket (an ICMP report); 0 for none.
        int error = 0;
        bool sent = false;  // went on the wire at least once
        Clock::time_point started;
    };

    // What the caller supplies; every call comes on the thread of Run, and may throw: Run then
    // closes what it opened and lets the exception go on.
    class Caller {
    public:
        virtual ~Caller() = default;
        // Fills request `index`; false when it ends here, unsent (the caller has dealt with it).
        virtual bool Prepare(std::size_t index, Request& request) = 0;
        // The first send of request `index` that went out.
        virtual void WentOut(std::size_t /*index*/) {}
        // A datagram from the address of request `index` while it waits. True ends the request.
        virtual bool Answer(std::size_t /*index*/, const Datagram& /*datagram*/) { return false; }
        // A datagram no waiting request takes: any datagram in any-source mode; in the other,
        // one on a shared socket from an address with no request waiting (never asked, or
        // answered already), or one from a stranger on a socket of its own.
        virtual void Heard(const Datagram& /*datagram*/) {}
        virtual void Finished(std::size_t index, const Ended& ended) = 0;
        // Work the caller left for the moments when no socket is ready (storing what was heard):
        // Run calls DoIdleWork while HasIdleWork says there is some.
        virtual bool HasIdleWork() const { return false; }
        virtual void DoIdleWork() {}
        // Setup::wake became readable; true stops the run at once.
        virtual bool Woken() { return false; }
    };

    struct Setup {
        std::size_t count = 0;  // requests, numbered from 0
        int inFlight = 1 << 30;
        // Sockets of the caller's, left open; any-source mode reads every one of them.
        std::vector<SocketHandle> sockets;
        bool anySource = false;
        // Known addresses: each request's time from its start to its deadline, and the interval of
        // its resends (zero: sent once).
        Clock::duration limit = std::chrono::seconds(3);
        Clock::duration resendAfter{};
        // Any source: the run ends this long after its start.
        Clock::duration window = std::chrono::seconds(10);
        Clock::duration sendPause = std::chrono::milliseconds(20);
        std::size_t readBytes = 1024;
        SocketHandle wake = kNoSocket;
        SendFunction send = SystemSend;
    };

    enum class Outcome { Done, Stopped };

    // Runs to the end: every request finished (known addresses) or the window over (any source),
    // or Caller::Woken asked to stop. Every request that was prepared gets Finished once, except
    // after a stop. Uses no state beyond its arguments; safe on any thread.
    static Outcome Run(const Setup& setup, Caller& caller);
};

}  // namespace zelvar
