#pragma once

// A device that misbehaves on purpose, for the tests of the datagram engine and its callers.
// Only for use inside the private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/UdpSocket.h"
#include "platform/datagram/DatagramRounds.h"

namespace zelvar::test {

inline constexpr char kPeerAnswer[] = "answer";

inline sockaddr_in Endpoint(const char* address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    inet_pton(AF_INET, address, &endpoint.sin_addr);
    return endpoint;
}

inline std::string AddressOf(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return text;
}

// A send for the datagram engine's seam that the system seems to refuse with `error` for every
// datagram to `refused` (also on a socket connected there), counting the refusals; the rest go
// out.
inline DatagramRounds::SendFunction RefusingSendsTo(in_addr_t refused, int error,
                                                    std::atomic<int>& attempts) {
    return [refused, error, &attempts](SocketHandle fd, std::string_view bytes,
                                       const sockaddr_in* to) {
        sockaddr_in peer{};
        if (to == nullptr) {
            socklen_t length = sizeof peer;
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        }
        if ((to != nullptr ? to->sin_addr.s_addr : peer.sin_addr.s_addr) == refused) {
            ++attempts;
            errno = error;
            return ssize_t{-1};
        }
        return DatagramRounds::SystemSend(fd, bytes, to);
    };
}

inline SocketHandle Bound(const sockaddr_in& local, bool reuse = false) {
    UdpSocketSetup setup;
    setup.reuseAddress = reuse;
    setup.broadcast = true;
    std::string error;
    const SocketHandle fd = OpenUdpSocket(local, setup, error);
    return fd;
}

inline uint16_t PortOf(SocketHandle fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

enum class Behaviour {
    Answers,      // one answer at once
    Silent,       // never answers
    Floods,       // garbage without end, never the answer
    Twice,        // the answer twice
    Late,         // the answer after the deadline
    WrongSource,  // the answer, but from another address
};

inline const char* NameOf(Behaviour behaviour) {
    switch (behaviour) {
        case Behaviour::Answers:
            return "answers";
        case Behaviour::Silent:
            return "silent";
        case Behaviour::Floods:
            return "floods";
        case Behaviour::Twice:
            return "twice";
        case Behaviour::Late:
            return "late";
        case Behaviour::WrongSource:
            return "wrong source";
    }
    return "?";
}

// A device on its own loopback address that hears requests and behaves as told.
class Peer {
public:
    // Bound to `address` (port 0: any), or to 0.0.0.0 when `listenAny`, so that broadcasts reach
    // it; it then answers from `address`.
    Peer(const char* address, Behaviour behaviour, uint16_t port = 0, bool listenAny = false,
         std::chrono::milliseconds lateBy = std::chrono::milliseconds(600),
         std::string answer = kPeerAnswer)
        : m_behaviour(behaviour), m_lateBy(lateBy), m_answer(std::move(answer)) {
        m_listen = Bound(Endpoint(listenAny ? "0.0.0.0" : address, port), listenAny);
        m_port = PortOf(m_listen);
        m_reply = listenAny ? Bound(Endpoint(address, 0)) : m_listen;
        m_stranger = Bound(Endpoint("127.0.9.9", 0));
        m_thread = std::thread([this] { Serve(); });
    }
    ~Peer() {
        m_stop = true;
        m_thread.join();
        if (m_reply != m_listen) close(m_reply);
        close(m_listen);
        close(m_stranger);
    }

    uint16_t Port() const { return m_port; }
    int Requests() const { return m_requests; }

private:
    void Serve() {
        while (!m_stop) {
            pollfd entry{m_listen, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(m_listen, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &length) < 0) {
                continue;
            }
            ++m_requests;
            Act(from);
        }
    }

    void Reply(SocketHandle fd, const sockaddr_in& to, const std::string& text) const {
        sendto(fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    void Act(const sockaddr_in& to) {
        switch (m_behaviour) {
            case Behaviour::Answers:
                Reply(m_reply, to, m_answer);
                break;
            case Behaviour::Silent:
                break;
            case Behaviour::Floods:
                while (!m_stop) {
                    for (int i = 0; i < 64; ++i) Reply(m_reply, to, "garbage");
                    std::this_thread::yield();
                }
                break;
            case Behaviour::Twice:
                Reply(m_reply, to, m_answer);
                Reply(m_reply, to, m_answer);
                break;
            case Behaviour::Late: {
                const auto until = std::chrono::steady_clock::now() + m_lateBy;
                while (!m_stop && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Reply(m_reply, to, m_answer);
                break;
            }
            case Behaviour::WrongSource:
                Reply(m_stranger, to, m_answer);
                break;
        }
    }

    const Behaviour m_behaviour;
    const std::chrono::milliseconds m_lateBy;
    const std::string m_answer;
    SocketHandle m_listen = kNoSocket;
    SocketHandle m_reply = kNoSocket;
    SocketHandle m_stranger = kNoSocket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

}  // namespace zelvar::test
