// The floor of a replay on one clock: clock_nanosleep(TIMER_ABSTIME) to each line's deadline,
// counted from the start, then one write(2) of its message to standard error.
// Usage: floor_clock SCRIPT     lines "millis,message"
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(2, p, n);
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
    if (argc != 2) {
        fprintf(stderr, "usage: floor_clock SCRIPT\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "r");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char* line = NULL;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, f)) > 0) {
        char* comma = memchr(line, ',', (size_t)len);
        if (!comma)
            continue;
        uint64_t ms = strtoull(line, NULL, 10);
        struct timespec at = start;
        at.tv_sec += (time_t)(ms / 1000);
        at.tv_nsec += (long)(ms % 1000) * 1000000L;
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec += 1;
            at.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
        }
        write_all(comma + 1, (size_t)(line + len - comma - 1));
    }
    free(line);
    return 0;
}
