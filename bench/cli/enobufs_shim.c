// LD_PRELOAD shim for bench/cli/engine_figures.sh: every sendto() and send() to the IPv4 address
// in ZELVAR_ENOBUFS_TO fails with ENOBUFS, as when a LAN's neighbour table is full. Any build of
// zelvar runs under it unchanged, so the old code and the new meet the same fault.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static int Refused(int fd, const struct sockaddr* to) {
    const char* text = getenv("ZELVAR_ENOBUFS_TO");
    struct in_addr refused;
    if (text == NULL || inet_pton(AF_INET, text, &refused) != 1) return 0;
    struct sockaddr_in peer;
    if (to == NULL) {
        socklen_t length = sizeof peer;
        if (getpeername(fd, (struct sockaddr*)&peer, &length) != 0) return 0;
        to = (const struct sockaddr*)&peer;
    }
    if (to->sa_family != AF_INET) return 0;
    return ((const struct sockaddr_in*)to)->sin_addr.s_addr == refused.s_addr;
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to,
               socklen_t toLength) {
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "sendto");
    if (Refused(fd, to)) {
        errno = ENOBUFS;
        return -1;
    }
    return real(fd, buffer, length, flags, to, toLength);
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    return sendto(fd, buffer, length, flags, NULL, 0);
}
