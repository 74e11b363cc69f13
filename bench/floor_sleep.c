// The floor of a timed wait: one relative clock_nanosleep per step, then one write(2).
// Usage: floor_sleep [-s SLACK_NS] err SCRIPT     lines "millis,message"; messages to stderr
//        floor_sleep [-s SLACK_NS] pace MS FILE   each line to stdout, then a pause of MS
// -s sets the thread's timer slack first (the kernel's default is 50 us).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char* slurp(const char* path, size_t* size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(path);
        exit(1);
    }
    char* data = malloc((size_t)st.st_size + 1);
    size_t have = 0;
    while (have < (size_t)st.st_size) {
        ssize_t got = read(fd, data + have, (size_t)st.st_size - have);
        if (got <= 0) {
            perror("read");
            exit(1);
        }
        have += (size_t)got;
    }
    close(fd);
    *size = have;
    return data;
}

static void sleep_ms(uint64_t ms) {
    struct timespec rel = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rel, &rel) == EINTR) {
    }
}

static void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            exit(1);
        }
        p += w;
        n -= (size_t)w;
    }
}

int main(int argc, char** argv) {
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-s") == 0) {
        if (prctl(PR_SET_TIMERSLACK, strtoul(argv[i + 1], NULL, 10), 0, 0, 0) != 0) {
            perror("prctl");
            return 1;
        }
        i += 2;
    }
    int pace = 0;
    uint64_t pause_ms = 0;
    if (i + 1 < argc && strcmp(argv[i], "err") == 0) {
        i += 1;
    } else if (i + 2 < argc && strcmp(argv[i], "pace") == 0) {
        pace = 1;
        pause_ms = strtoull(argv[i + 1], NULL, 10);
        i += 2;
    } else {
        i = argc;
    }
    if (i + 1 != argc) {
        fprintf(stderr, "usage: floor_sleep [-s SLACK_NS] err SCRIPT | pace MS FILE\n");
        return 2;
    }
    size_t size;
    char* data = slurp(argv[i], &size);
    // Each line gets its LF back in place, so every write is one whole line.
    if (size > 0 && data[size - 1] != '\n')
        data[size++] = '\n';
    uint64_t elapsed = 0;
    char* p = data;
    char* stop = data + size;
    while (p < stop) {
        char* lf = memchr(p, '\n', (size_t)(stop - p));
        size_t len = (size_t)(lf - p) + 1;
        if (pace) {
            write_all(1, p, len);
            sleep_ms(pause_ms);
        } else {
            char* comma = memchr(p, ',', len);
            if (comma) {
                uint64_t millis = strtoull(p, NULL, 10);
                sleep_ms(millis > elapsed ? millis - elapsed : 0);
                elapsed = millis;
                write_all(2, comma + 1, (size_t)(lf - comma));
            }
        }
        p = lf + 1;
    }
    return 0;
}
