#include "platform/DatagramExchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/UdpSocket.h"

namespace zelvar {
namespace {

// Room for a burst of answers from every peer at once.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

}  // namespace

void RunDatagramExchange(const DatagramExchange& exchange, DatagramExchangeOutcome& outcome,
                         const DatagramHandler& onDatagram) {
    using Clock = std::chrono::steady_clock;
    outcome = DatagramExchangeOutcome{};
    outcome.sentAt.resize(exchange.peers.size());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    UdpSocketSetup setup;
    setup.nonBlocking = true;
    setup.receiveBufferBytes = kReceiveBuffer;
    const SocketHandle fd = OpenUdpSocket(local, setup, outcome.setupError);
    if (fd == kNoSocket) return;
    outcome.opened = true;

    const auto end = Clock::now() + exchange.wait;
    std::vector<char> buffer(exchange.maxDatagramBytes);
    std::size_t next = 0;  // the next peer to send to
    bool done = exchange.peers.empty();
    while (!done) {
        // Send until the socket is full; what is left goes once poll says there is room.
        while (next < exchange.peers.size()) {
            const sockaddr_in& peer = exchange.peers[next];
            const ssize_t sent = sendto(fd, exchange.payload.data(), exchange.payload.size(), 0,
                                        reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;
            if (sent >= 0) {
                outcome.sentAt[next] = Clock::now();
            } else if (outcome.sendError.empty()) {
                outcome.sendError = LastSocketErrorText();
            }
            ++next;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd watched{
            fd, static_cast<short>(POLLIN | (next < exchange.peers.size() ? POLLOUT : 0)), 0};
        // A refused send with ENOBUFS does not make the socket writable: look again soon.
        const int timeout = next < exchange.peers.size() ? std::min<int>(left.count(), 10)
                                                         : static_cast<int>(left.count());
        if (poll(&watched, 1, timeout) <= 0) continue;
        if ((watched.revents & POLLIN) == 0) continue;
        // Everything waiting, so that a burst leaves the buffer before it fills up.
        for (;;) {
            sockaddr_in source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t received = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (received < 0) break;
            if (onDatagram(source,
                           std::string_view(buffer.data(), static_cast<std::size_t>(received)),
                           Clock::now())) {
                done = true;
                break;
            }
        }
    }
    CloseSocket(fd);
}

}  // namespace zelvar
