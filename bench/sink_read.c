// A sink that only reads: it counts the bytes and lines (LFs, or datagrams) that reach it and
// reports them with the rate between the first and the last arrival.
// Usage: sink_read tcp               one connection on 127.0.0.1, read until it closes
//        sink_read udp RCVBUF IDLE_MS [NAP_MS]
//            datagrams on 127.0.0.1, with a receive buffer of RCVBUF bytes, until IDLE_MS pass
//            without one after the first; with NAP_MS, a nap that long after each 1,000 (a slow
//            reader)
// Prints the port it listens on as the first line of standard output, then, once done:
//   lines N bytes N seconds S rate R drops D
// D is the kernel's count of datagrams dropped at this socket for want of room, read once the
// reader is done (udp only).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { buffer_size = 1 << 20 };

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int bound_socket(int type, struct sockaddr_in* at) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        perror("socket");
        exit(1);
    }
    memset(at, 0, sizeof *at);
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *at;
    if (bind(fd, (struct sockaddr*)at, len) != 0 || getsockname(fd, (struct sockaddr*)at, &len)) {
        perror("bind");
        exit(1);
    }
    return fd;
}

static void report(unsigned long long lines, unsigned long long bytes, double first, double last,
                   unsigned long long drops) {
    double took = last > first ? last - first : 0;
    printf("lines %llu bytes %llu seconds %.6f rate %.0f drops %llu\n", lines, bytes, took,
           took > 0 ? (double)lines / took : 0.0, drops);
}

static int read_tcp(char* buf) {
    struct sockaddr_in at;
    int listener = bound_socket(SOCK_STREAM, &at);
    if (listen(listener, 4) != 0) {
        perror("listen");
        return 1;
    }
    printf("%d\n", ntohs(at.sin_port));
    fflush(stdout);
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) {
        perror("accept");
        return 1;
    }
    unsigned long long lines = 0, bytes = 0;
    double first = 0, last = 0;
    for (;;) {
        ssize_t got = read(fd, buf, buffer_size);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("read");
            return 1;
        }
        if (got == 0)
            break;
        last = now_s();
        if (bytes == 0)
            first = last;
        bytes += (unsigned long long)got;
        for (char* p = buf; (p = memchr(p, '\n', (size_t)(buf + got - p))) != NULL; ++p)
            ++lines;
    }
    report(lines, bytes, first, last, 0);
    return 0;
}

static int read_udp(char* buf, int rcvbuf, int idle_ms, int nap_ms) {
    struct sockaddr_in at;
    int fd = bound_socket(SOCK_DGRAM, &at);
    // A small buffer is the slow reader: the kernel drops what does not fit, and counts it.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) {
        perror("setsockopt");
        return 1;
    }
    printf("%d\n", ntohs(at.sin_port));
    fflush(stdout);
    unsigned long long lines = 0, bytes = 0;
    double first = 0, last = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, lines == 0 ? -1 : idle_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t got = recv(fd, buf, buffer_size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("recv");
            return 1;
        }
        last = now_s();
        if (lines == 0)
            first = last;
        ++lines;
        bytes += (unsigned long long)got;
        if (nap_ms > 0 && lines % 1000 == 0) {
            struct timespec nap = {nap_ms / 1000, (long)(nap_ms % 1000) * 1000000L};
            nanosleep(&nap, NULL);
        }
    }
    // The socket's own count, up to now: a datagram's SO_RXQ_OVFL is the count when it came in,
    // which misses the drops after the last one that found room.
    unsigned int meminfo[SK_MEMINFO_VARS] = {0};
    socklen_t size = sizeof meminfo;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &size) != 0) {
        perror("getsockopt SO_MEMINFO");
        return 1;
    }
    report(lines, bytes, first, last, meminfo[SK_MEMINFO_DROPS]);
    return 0;
}

int main(int argc, char** argv) {
    char* buf = malloc(buffer_size);
    if (argc == 2 && strcmp(argv[1], "tcp") == 0)
        return read_tcp(buf);
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "udp") == 0)
        return read_udp(buf, atoi(argv[2]), atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 0);
    fprintf(stderr, "usage: sink_read tcp | sink_read udp RCVBUF IDLE_MS [NAP_MS]\n");
    return 2;
}
