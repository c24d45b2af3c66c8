#include "zvbsdk/PowerExchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/UdpSocket.h"

namespace zelvar {

PowerExchange::PowerExchange(const sockaddr_in& device) : m_device(device) {
    // Connected, so the kernel drops datagrams from any other peer before we read them.
    std::string error;
    m_fd = OpenConnectedUdpSocket(m_device, error);
    if (m_fd < 0) m_lastError = errno;
}

PowerExchange::~PowerExchange() { CloseSocket(m_fd); }

PowerExchange::Outcome PowerExchange::Run(std::string_view request,
                                          const std::function<bool(std::string_view)>& accept,
                                          Timing timing) {
    using Clock = std::chrono::steady_clock;
    if (m_fd < 0) return Outcome::SocketError;

    const Clock::time_point deadline = Clock::now() + timing.limit;
    Clock::time_point nextSend = Clock::now();
    char buffer[kMaxDatagram + 1];

    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return Outcome::TimedOut;
        if (now >= nextSend) {
            // A refused or failed send is retried like a lost one; the deadline still holds.
            if (send(m_fd, request.data(), request.size(), 0) < 0) m_lastError = errno;
            nextSend = now + timing.resendAfter;
        }
        const Clock::time_point wakeUp = nextSend < deadline ? nextSend : deadline;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeUp - now);
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return Outcome::SocketError;
        }
        if (ready == 0) continue;

        // Drain what is queued; each datagram is judged on its own. A peer that keeps the queue
        // full must not hold the call past its limit, nor hold back the resends.
        for (;;) {
            now = Clock::now();
            if (now >= deadline) return Outcome::TimedOut;
            if (now >= nextSend) break;
            sockaddr_in source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t length = recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (length < 0) {
                // EAGAIN, or an ICMP error from a peer that is not there.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    m_lastError = errno;
                }
                break;
            }
            if (sourceLength != sizeof source || source.sin_family != AF_INET ||
                source.sin_addr.s_addr != m_device.sin_addr.s_addr ||
                source.sin_port != m_device.sin_port) {
                continue;
            }
            if (static_cast<std::size_t>(length) > kMaxDatagram) {
                m_droppedOversized = true;
                continue;
            }
            if (accept(std::string_view(buffer, static_cast<std::size_t>(length)))) {
                return Outcome::Answered;
            }
        }
    }
}

}  // namespace zelvar
