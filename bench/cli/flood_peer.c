// A device for bench/cli/engine_figures.sh that floods: bound to ADDRESS:PORT, it answers a request
// with garbage datagrams, as fast as it can, to the latest requester until it is killed.
// Run only inside a private network namespace:  flood_peer ADDRESS PORT READY_FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct Flood {
    int fd;
    struct sockaddr_in to;
    char garbage[1024];
};

static void* Send(void* context) {
    const struct Flood* flood = context;
    for (;;) {
        sendto(flood->fd, flood->garbage, sizeof flood->garbage, MSG_DONTWAIT,
               (const struct sockaddr*)&flood->to, sizeof flood->to);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: flood_peer ADDRESS PORT READY_FILE\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in local = {0};
    local.sin_family = AF_INET;
    local.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
        bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
        perror("flood_peer: bind");
        return 1;
    }
    FILE* ready = fopen(argv[3], "w");
    if (ready != NULL) fclose(ready);
    char buffer[2048];
    struct sockaddr_in requester;
    socklen_t length = sizeof requester;
    if (recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr*)&requester, &length) < 0) return 1;
    // Base64 letters: the reader decodes and decrypts each one before it finds it unreadable.
    char garbage[1024];
    memset(garbage, 'g', sizeof garbage);
    // A second sender, so that the flood outpaces a reader that takes every datagram in turn.
    static struct Flood second;
    second.fd = fd;
    second.to = requester;
    memcpy(second.garbage, garbage, sizeof garbage);
    pthread_t thread;
    pthread_create(&thread, NULL, Send, &second);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            sendto(fd, garbage, sizeof garbage, MSG_DONTWAIT, (struct sockaddr*)&requester,
                   sizeof requester);
        }
        // A later request (the next run) becomes the one flooded.
        struct sockaddr_in next;
        length = sizeof next;
        if (recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, (struct sockaddr*)&next, &length) >
            0) {
            requester = next;
            second.to = next;  // a torn copy only sends a few datagrams astray
        }
    }
}
