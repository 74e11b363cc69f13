// The floor of a timed script kept to one clock: each message of "millis,message" lines goes to
// stderr after one clock_nanosleep to its absolute deadline from the start of main.
// Usage: floor_clock SCRIPT
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (argc != 2) {
        fprintf(stderr, "usage: floor_clock SCRIPT\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "r");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char* comma = strchr(line, ',');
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
        size_t n = strlen(comma + 1);
        if (write(2, comma + 1, n) != (ssize_t)n)
            return 1;
    }
    return 0;
}
