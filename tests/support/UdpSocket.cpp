/*
 * Gives tests an IPv4 UDP socket and conversions between address text and sockaddr_in. When the
 * socket cannot be made or bound, the constructor leaves the descriptor at -1, which IsOpen
 * reports. Receive polls before it reads, and Collect repeats it to gather the expected answers
 * and then any surplus.
 */
#include "tests/support/UdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvar::test {

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

std::string AddressOf(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return text;
}

UdpSocket::UdpSocket(const std::string& address, uint16_t port, bool broadcast) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    const int on = 1;
    // Has to be set before bind; on Linux, UDP sockets that all set it can share a port.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this option the kernel refuses to send to a broadcast address.
    if (broadcast) setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in local = Endpoint(address, port);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

UdpSocket::~UdpSocket() {
    if (m_fd >= 0) close(m_fd);
}

// Asks the kernel for the bound port, as it picks one itself when the constructor was given 0.
uint16_t UdpSocket::Port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

bool UdpSocket::SendTo(const sockaddr_in& destination, const std::string& payload) const {
    return sendto(m_fd, payload.data(), payload.size(), 0,
                  reinterpret_cast<const sockaddr*>(&destination),
                  sizeof destination) == static_cast<ssize_t>(payload.size());
}

std::optional<Datagram> UdpSocket::Receive(std::chrono::milliseconds wait) const {
    pollfd entry{m_fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    char buffer[65536];
    Datagram datagram;
    socklen_t length = sizeof datagram.source;
    const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&datagram.source), &length);
    // Zero is not an error: an empty datagram is returned with an empty payload.
    if (n < 0) return std::nullopt;
    datagram.payload.assign(buffer, static_cast<std::size_t>(n));
    return datagram;
}

// `limit` covers the expected datagrams together: with 20 s and a first one after 5 s, the next
// wait lasts at most 15 s. `quiet` starts anew after each extra one.
std::vector<Datagram> UdpSocket::Collect(std::size_t count, std::chrono::milliseconds quiet,
                                         std::chrono::milliseconds limit) const {
    std::vector<Datagram> datagrams;
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (datagrams.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        // poll takes a negative timeout as no timeout, so the loop must end here once the time is
        // used up.
        if (left.count() <= 0) break;
        std::optional<Datagram> datagram = Receive(left);
        if (!datagram) break;
        datagrams.push_back(std::move(*datagram));
    }
    while (std::optional<Datagram> extra = Receive(quiet)) datagrams.push_back(std::move(*extra));
    return datagrams;
}

}  // namespace zelvar::test
