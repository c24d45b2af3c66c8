#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zelvar {

// One request/answer exchange with one device over UDP: the request is sent at once and again
// every `resendAfter`, until an accepted answer arrives or `limit` has passed in all. Only
// datagrams whose source is exactly the device's address and port are offered to `accept`
// (the socket is connected to the device, and the source is checked again on every read).
// Blocking; an object serves one call on one thread and owns its socket.
class PowerExchange {
public:
    enum class Outcome { Answered, TimedOut, SocketError };

    struct Timing {
        std::chrono::milliseconds limit{3000};
        std::chrono::milliseconds resendAfter{1000};
    };

    // Datagrams longer than this are dropped unread.
    static constexpr std::size_t kMaxDatagram = 1024;

    explicit PowerExchange(const sockaddr_in& device);
    ~PowerExchange();
    PowerExchange(const PowerExchange&) = delete;
    PowerExchange& operator=(const PowerExchange&) = delete;

    // `accept` sees each candidate payload and returns true for the answer it waits for.
    // The limit holds whatever arrives: a flood of datagrams is read only until the deadline.
    Outcome Run(std::string_view request, const std::function<bool(std::string_view)>& accept,
                Timing timing);

    // After Run: the errno of the last socket failure (making the socket, sending, receiving,
    // e.g. ECONNREFUSED when nothing listens at the device), 0 when there was none.
    int LastError() const { return m_lastError; }
    // After Run: true when the device sent a datagram too long to be read.
    bool DroppedOversized() const { return m_droppedOversized; }

private:
    sockaddr_in m_device{};
    int m_fd = -1;
    int m_lastError = 0;
    bool m_droppedOversized = false;
};

}  // namespace zelvar
