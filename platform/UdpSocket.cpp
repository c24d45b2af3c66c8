/*
 * Opens IPv4 UDP sockets in two forms, bound to a local endpoint or connected to a peer, and turns
 * failures into text. Both openers send each failing step through Fail, which closes the half-made
 * socket, so a caller gets either a usable descriptor it must close or kNoSocket.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelvar {
namespace {

std::string EndpointText(const sockaddr_in& endpoint) {
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &endpoint.sin_addr, address, sizeof address);
    return std::string(address) + ':' + std::to_string(ntohs(endpoint.sin_port));
}

// Closes `fd` and fills `error` from the errno of the step that failed.
SocketHandle Fail(SocketHandle fd, const std::string& step, std::string& error) {
    // Building the text and closing the socket can both change errno, so it is saved first and put
    // back last.
    const int saved = errno;
    error = step + ": " + LastSocketErrorText();
    if (fd != kNoSocket) close(fd);
    errno = saved;  // callers may keep the cause as a number too
    return kNoSocket;
}

}  // namespace

SocketHandle OpenUdpSocket(const sockaddr_in& local, const UdpSocketSetup& setup,
                           std::string& error) {
    const int type = SOCK_DGRAM | SOCK_CLOEXEC | (setup.nonBlocking ? SOCK_NONBLOCK : 0);
    const SocketHandle fd = socket(AF_INET, type, 0);
    if (fd < 0) return Fail(kNoSocket, "socket", error);
    const int on = 1;
    // The option has to be set before bind, which is where the system checks whether the address
    // is in use.
    if (setup.reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (setup.broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return Fail(fd, "broadcast", error);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return Fail(fd, "bind " + EndpointText(local), error);
    }
    // Runs after bind and cannot fail the call: a refused size leaves the socket with the buffer
    // it had.
    if (setup.receiveBufferBytes > 0) {
        const int size = setup.receiveBufferBytes;
        // The forced size needs CAP_NET_ADMIN; otherwise take what net.core.rmem_max allows.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    return fd;
}

SocketHandle OpenConnectedUdpSocket(const sockaddr_in& peer, std::string& error, bool nonBlocking) {
    const SocketHandle fd =
        socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return Fail(kNoSocket, "socket", error);
    // For UDP, connect sends nothing; it fixes the peer and lets the system pick the local address
    // and port.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return Fail(fd, "connect " + EndpointText(peer), error);
    }
    return fd;
}

void CloseSocket(SocketHandle socket) {
    if (socket != kNoSocket) close(socket);
}

bool ParseIpv4Address(const std::string& text, in_addr& address) {
    // inet_pton gives 1 only for a complete address; malformed text gives 0, so "10.0.0" is
    // refused.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string LastSocketErrorText() { return std::system_category().message(errno); }

}  // namespace zelvar
