#include "platform/SocketPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace zelvar {

namespace {

constexpr int kEventsPerWait = 256;

}  // namespace

SocketPoller::SocketPoller() : m_fd(epoll_create1(EPOLL_CLOEXEC)) {}

SocketPoller::~SocketPoller() {
    if (m_fd >= 0) close(m_fd);
}

bool SocketPoller::Add(SocketHandle socket, uint64_t token) {
    epoll_event event{};
    event.events = EPOLLIN;  // errors are always reported
    event.data.u64 = token;
    return epoll_ctl(m_fd, EPOLL_CTL_ADD, socket, &event) == 0;
}

void SocketPoller::Remove(SocketHandle socket) {
    epoll_event unused{};
    epoll_ctl(m_fd, EPOLL_CTL_DEL, socket, &unused);
}

bool SocketPoller::Wait(int timeoutMs, std::vector<uint64_t>& ready) {
    ready.clear();
    epoll_event events[kEventsPerWait];
    const int count = epoll_wait(m_fd, events, kEventsPerWait, timeoutMs);
    if (count < 0) return errno == EINTR;
    for (int i = 0; i < count; ++i) ready.push_back(events[i].data.u64);
    return true;
}

}  // namespace zelvar
