#pragma once

#include <cstdint>
#include <vector>

#include "platform/UdpSocket.h"

namespace zelvar {

// Waits for many sockets at once (epoll on Linux): the cost of a wait grows with the sockets
// that are ready, not with those that are watched. A socket is reported while it has a datagram
// or a pending error to read. One object serves one thread. While it has watched one socket only
// (a single call), it waits with poll() and holds no descriptor of its own; from the second on it
// holds an epoll descriptor.
class SocketPoller {
public:
    SocketPoller();
    ~SocketPoller();
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // Watches `socket` under `token`; false (errno set) when the system refuses (EMFILE when no
    // epoll descriptor could be made).
    bool Add(SocketHandle socket, uint64_t token);
    // Stops watching; call before the socket is closed.
    void Remove(SocketHandle socket);
    // Waits up to `timeoutMs` (-1: without limit) and puts the tokens of the ready sockets into
    // `ready` (emptied first). True also when interrupted by a signal (nothing ready then);
    // false on any other failure (errno set).
    bool Wait(int timeoutMs, std::vector<uint64_t>& ready);

private:
    int m_epoll = -1;
    SocketHandle m_single = kNoSocket;  // the one socket before there is an epoll descriptor
    uint64_t m_singleToken = 0;
};

}  // namespace zelvar
