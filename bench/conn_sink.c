/* A sink that only reads: accepts every connection on one TCP port or unix socket and counts the
 * lines each one brings, through epoll on one thread.
 * Usage: conn_sink (-t PORT | -u PATH) -n CONNECTIONS [-s STAMPS] COUNTS
 * Listens, then writes "ready PORT" (the port bound; 0 for a unix socket) on standard output. Ends
 * once CONNECTIONS connections have been accepted and all of them closed, or at SIGTERM. COUNTS
 * gets one line per connection, in the order they were accepted: its lines and bytes. With -s,
 * STAMPS gets one record per read that brought at least one LF: two native 64-bit integers, the
 * read's end on CLOCK_MONOTONIC in nanoseconds and the LFs it brought. The open-files limit is
 * raised to its hard limit. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

struct conn {
    uint64_t lines, bytes;
    int open;
};

static volatile sig_atomic_t stopping;

static void on_term(int sig) {
    (void)sig;
    stopping = 1;
}

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void die(const char* what) {
    perror(what);
    exit(2);
}

int main(int argc, char** argv) {
    int port = -1, opt;
    long want = 0;
    const char *path = NULL, *stamps_path = NULL;
    while ((opt = getopt(argc, argv, "t:u:n:s:")) != -1) {
        if (opt == 't')
            port = atoi(optarg);
        else if (opt == 'u')
            path = optarg;
        else if (opt == 'n')
            want = atol(optarg);
        else if (opt == 's')
            stamps_path = optarg;
        else
            return 2;
    }
    if (optind + 1 != argc || want < 1 || (port < 0) == (path == NULL)) {
        fprintf(stderr, "usage: conn_sink (-t PORT | -u PATH) -n CONNECTIONS [-s STAMPS] COUNTS\n");
        return 2;
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    signal(SIGPIPE, SIG_IGN);

    int lfd;
    if (path) {
        struct sockaddr_un a = {.sun_family = AF_UNIX};
        strncpy(a.sun_path, path, sizeof a.sun_path - 1);
        unlink(path);
        lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (lfd < 0 || bind(lfd, (struct sockaddr*)&a, sizeof a) != 0)
            die("bind");
    } else {
        struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (lfd < 0 || bind(lfd, (struct sockaddr*)&a, sizeof a) != 0)
            die("bind");
        socklen_t len = sizeof a;
        getsockname(lfd, (struct sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    if (listen(lfd, 65535) != 0)
        die("listen");
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.u64 = UINT64_MAX};
    epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
    printf("ready %d\n", path ? 0 : port);
    fflush(stdout);

    struct conn* conns = calloc((size_t)want, sizeof *conns);
    int* fds = calloc((size_t)want, sizeof *fds);
    size_t stamps_cap = stamps_path ? 1 << 20 : 0, stamps_len = 0;
    int64_t* stamps = stamps_cap ? malloc(stamps_cap * 2 * sizeof *stamps) : NULL;
    static char buf[1 << 16];
    struct epoll_event events[256];
    long accepted = 0, open = 0;
    while (!stopping && (accepted < want || open > 0)) {
        int n = epoll_wait(ep, events, 256, 200);
        if (n < 0 && errno != EINTR)
            die("epoll_wait");
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == UINT64_MAX) {
                int fd;
                while (accepted < want && (fd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    struct epoll_event cev = {.events = EPOLLIN, .data.u64 = (uint64_t)accepted};
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
                    fds[accepted] = fd;
                    conns[accepted++].open = 1;
                    ++open;
                }
                continue;
            }
            uint64_t k = events[i].data.u64;
            for (;;) {
                ssize_t got = read(fds[k], buf, sizeof buf);
                if (got > 0) {
                    uint64_t lfs = 0;
                    for (const char* p = buf; (p = memchr(p, '\n', (size_t)(buf + got - p))); ++p)
                        ++lfs;
                    conns[k].lines += lfs;
                    conns[k].bytes += (uint64_t)got;
                    if (stamps && lfs) {
                        if (stamps_len == stamps_cap) {
                            stamps_cap *= 2;
                            stamps = realloc(stamps, stamps_cap * 2 * sizeof *stamps);
                            if (!stamps)
                                die("realloc");
                        }
                        stamps[2 * stamps_len] = now_ns();
                        stamps[2 * stamps_len + 1] = (int64_t)lfs;
                        ++stamps_len;
                    }
                    if ((size_t)got < sizeof buf)
                        break;
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                close(fds[k]);
                conns[k].open = 0;
                --open;
                break;
            }
        }
    }
    FILE* out = fopen(argv[optind], "w");
    if (!out)
        die(argv[optind]);
    for (long i = 0; i < accepted; ++i)
        fprintf(out, "%llu %llu\n", (unsigned long long)conns[i].lines,
                (unsigned long long)conns[i].bytes);
    fclose(out);
    if (stamps_path) {
        FILE* s = fopen(stamps_path, "wb");
        if (!s || fwrite(stamps, 2 * sizeof *stamps, stamps_len, s) != stamps_len)
            die(stamps_path);
        fclose(s);
    }
    if (path)
        unlink(path);
    return 0;
}
