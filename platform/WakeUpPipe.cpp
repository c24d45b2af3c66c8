#include "platform/WakeUpPipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelvar {

WakeUpPipe::WakeUpPipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_read = fds[0];
    m_write = fds[1];
}

WakeUpPipe::~WakeUpPipe() {
    if (m_read >= 0) close(m_read);
    if (m_write >= 0) close(m_write);
}

void WakeUpPipe::Signal() {
    const char byte = 1;
    // A full pipe is already readable, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(m_write, &byte, 1);
}

void WakeUpPipe::Drain() {
    char bytes[64];
    while (read(m_read, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace zelvar
