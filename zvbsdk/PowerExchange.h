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
    Outcome Run(std::string_view request, const std::function<bool(std::string_view)>& accept,
                Timing timing);

private:
    sockaddr_in m_device{};
    int m_fd = -1;
};

}  // namespace zelvar
