/*
 * Reports which sockets have something to read, starting with plain poll() on a single socket and
 * moving to epoll when a second is added. The move happens inside Add and is not undone: once the
 * epoll descriptor exists, Remove and Wait work on it until the destructor closes it.
 */
#include "platform/SocketPoller.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace zelvar {

namespace {

// More ready sockets than this are not lost: epoll is level-triggered here, so the rest show up in
// a later wait.
constexpr int kEventsPerWait = 256;

bool AddToEpoll(int epoll, SocketHandle socket, uint64_t token) {
    epoll_event event{};
    event.events = EPOLLIN;  // errors are always reported
    event.data.u64 = token;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event) == 0;
}

}  // namespace

SocketPoller::SocketPoller() = default;

SocketPoller::~SocketPoller() {
    if (m_epoll >= 0) close(m_epoll);
}

bool SocketPoller::Add(SocketHandle socket, uint64_t token) {
    if (m_epoll < 0 && m_single == kNoSocket) {
        m_single = socket;
        m_singleToken = token;
        return true;
    }
    if (m_epoll < 0) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) return false;
        // The first socket moves over before the new one is added; if that fails, the poller falls
        // back to watching the first alone.
        if (!AddToEpoll(m_epoll, m_single, m_singleToken)) {
            const int saved = errno;
            close(m_epoll);
            m_epoll = -1;
            errno = saved;
            return false;
        }
        m_single = kNoSocket;
    }
    return AddToEpoll(m_epoll, socket, token);
}

void SocketPoller::Remove(SocketHandle socket) {
    if (socket == m_single) {
        m_single = kNoSocket;
        return;
    }
    if (m_epoll >= 0) {
        epoll_event unused{};
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, &unused);
    }
}

bool SocketPoller::Wait(int timeoutMs, std::vector<uint64_t>& ready) {
    ready.clear();
    if (m_epoll < 0) {
        pollfd entry{m_single, POLLIN, 0};
        // With no socket the count is 0 and poll() merely sleeps for the timeout.
        const int count = poll(&entry, m_single == kNoSocket ? 0 : 1, timeoutMs);
        if (count < 0) return errno == EINTR;
        if (count > 0) ready.push_back(m_singleToken);
        return true;
    }
    epoll_event events[kEventsPerWait];
    const int count = epoll_wait(m_epoll, events, kEventsPerWait, timeoutMs);
    if (count < 0) return errno == EINTR;
    for (int i = 0; i < count; ++i) ready.push_back(events[i].data.u64);
    return true;
}

}  // namespace zelvar
