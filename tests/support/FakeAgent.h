/*
 * Plays a device agent over UDP so that tests can send real requests and get prepared answers. The
 * constructor binds a socket and starts a thread, which opens each datagram with the test key,
 * sends the current replies to its source and then records it. Tests build the payloads with
 * AnswerJson and SealForTest, and follow progress through WaitForRequests and Requests. One mutex
 * guards the replies and the recorded requests, which both threads touch.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/MessageSeal.h"

namespace zelvar::test {

inline const std::string kTestKey = "K7PX2MWQ9RTL4VHN";
inline const std::string kTestIv = "Z3CJ8YFE5UGB1SDQ";

inline std::string SealForTest(const std::string& json) {
    std::string sealed;
    SealMessage(kTestKey, json, sealed, kTestIv);
    return sealed;
}

// An answer JSON with a wired and, when given, a wireless address.
inline std::string AnswerJson(const std::string& sn, const std::string& wired,
                              const std::string& wireless = {}) {
    // The values go in unescaped, so they must hold no quotes or backslashes. With wired "a" and
    // wireless "b" this becomes "IPaddress":"a","WirelessIPaddress":"b".
    std::string network = R"("IPaddress":")" + wired + '"';
    if (!wireless.empty()) network += R"(,"WirelessIPaddress":")" + wireless + '"';
    return R"({"action":"oob-config","oobSN":")" + sn +
           R"(","manufacturer":"Zelvar","model":"ZX-1","agentversion":"2.1",)" +
           R"("config":{"agentMode":"oob","Network":{)" + network + "}}}";
}

// A device agent inside the test process: a UDP socket on 0.0.0.0 (port chosen by the system)
// that records each request it hears and sends the configured payloads back to its source.
// Only for use inside the private network namespace.
class FakeAgent {
public:
    struct Request {
        sockaddr_in source{};
        std::string opened;
    };

    explicit FakeAgent(std::vector<std::string> replies = {}) : m_replies(std::move(replies)) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        socklen_t length = sizeof any;
        // Binding to port 0 let the system choose, so the real port has to be asked for.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&any), &length);
        m_port = ntohs(any.sin_port);
        // Started last, when the socket and port are set. A datagram that arrives before the
        // thread polls waits in the socket.
        m_thread = std::thread([this] { Serve(); });
    }

    ~FakeAgent() {
        m_stop = true;
        // Joined before the close, so the thread cannot use a descriptor whose number may already
        // belong to something else.
        m_thread.join();
        close(m_fd);
    }

    uint16_t Port() const { return m_port; }

    void SetReplies(std::vector<std::string> replies) {
        // Takes effect with the next request; one whose replies are already copied is still
        // answered with the old ones.
        std::lock_guard lock(m_mutex);
        m_replies = std::move(replies);
    }

    bool WaitForRequests(std::size_t count,
                         std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        // Counts all requests since construction, not new ones: after two have come, waiting for
        // one more takes a count of 3. False means the limit passed.
        return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
    }

    std::vector<Request> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Sends a datagram on its own, e.g. one that arrives after the window closed.
    void SendTo(const sockaddr_in& to, const std::string& payload) const {
        sendto(m_fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            // The 20 ms timeout bounds how long an idle thread overlooks m_stop.
            if (poll(&entry, 1, 20) <= 0) continue;
            // A datagram longer than 2048 bytes is cut to this size.
            char buffer[2048];
            Request request;
            socklen_t length = sizeof request.source;
            const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&request.source), &length);
            if (n < 0) continue;
            // The result is not consulted: a request that does not open is answered and recorded
            // all the same.
            OpenMessage(kTestKey, std::string(buffer, static_cast<std::size_t>(n)), request.opened,
                        kTestIv);
            std::vector<std::string> replies;
            {
                std::lock_guard lock(m_mutex);
                // Copied so that sending happens without the lock held.
                replies = m_replies;
            }
            // Sent before the request is recorded, so once WaitForRequests reports it, its replies
            // have been handed to the socket.
            for (const std::string& reply : replies) SendTo(request.source, reply);
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_changed.notify_all();
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_replies;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace zelvar::test
