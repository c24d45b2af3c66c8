#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvar::test {

struct Datagram {
    std::string payload;
    sockaddr_in source{};
};

sockaddr_in Endpoint(const std::string& address, uint16_t port);
std::string AddressOf(const sockaddr_in& endpoint);

// A UDP socket of the test, bound to a local address (port 0 picks one). Only for use inside
// the private network namespace.
class UdpSocket {
public:
    explicit UdpSocket(const std::string& address, uint16_t port = 0, bool broadcast = false);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint16_t Port() const;
    bool SendTo(const sockaddr_in& destination, const std::string& payload) const;
    // The next datagram, or nothing once `wait` has passed without one.
    std::optional<Datagram> Receive(std::chrono::milliseconds wait) const;
    // Datagrams until `count` have come (waiting at most `limit` for them), then whatever else
    // arrives within `quiet`, so that extra answers are seen too.
    std::vector<Datagram> Collect(std::size_t count, std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    int m_fd = -1;
};

}  // namespace zelvar::test
