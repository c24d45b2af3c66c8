#pragma once

#include <cstdint>
#include <vector>

#include "platform/UdpSocket.h"

namespace zelvar {

// Waits for many sockets at once (epoll on Linux): the cost of a wait grows with the sockets
// that are ready, not with those that are watched. A socket is reported while it has a datagram
// or a pending error to read. One object serves one thread; it owns one descriptor of its own.
class SocketPoller {
public:
    SocketPoller();
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // False when the system gave no poller (errno tells why).
    bool IsOpen() const { return m_fd >= 0; }
    // Watches `socket` under `token`; false (errno set) when the system refuses.
    bool Add(SocketHandle socket, uint64_t token);
    // Stops watching; call before the socket is closed.
    void Remove(SocketHandle socket);
    // Waits up to `timeoutMs` (-1: without limit) and puts the tokens of the ready sockets into
    // `ready` (emptied first). True also when interrupted by a signal (nothing ready then);
    // false on any other failure (errno set).
    bool Wait(int timeoutMs, std::vector<uint64_t>& ready);

private:
    int m_fd = -1;
};

}  // namespace zelvar
