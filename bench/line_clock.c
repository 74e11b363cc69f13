// Reads standard input and notes when each line arrives, as a log consumer would see it.
// Usage: line_clock OUT [STOP_AT_MS STOP_FOR_MS]
// OUT gets one line per arriving line: nanoseconds on CLOCK_MONOTONIC. With STOP_AT_MS, reading
// stops for STOP_FOR_MS once that long has passed since the first line, as a reader that stalls.
// With a stop, the input pipe is shrunk to one page first, so that the stalled reader holds up
// its writer at once instead of after 64 KiB.
#define _GNU_SOURCE
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: line_clock OUT [STOP_AT_MS STOP_FOR_MS]\n");
        return 2;
    }
    const int64_t stop_at = argc == 4 ? atoll(argv[2]) * 1000000 : -1;
    const int64_t stop_for = argc == 4 ? atoll(argv[3]) * 1000000 : 0;
    if (stop_at >= 0)
        (void)fcntl(0, F_SETPIPE_SZ, 4096);
    size_t cap = (size_t)1 << 26;
    int64_t* times = mmap(NULL, cap * sizeof *times, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (times == MAP_FAILED)
        return 1;
    size_t n = 0;
    int stopped = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t got = read(0, buf, sizeof buf);
        if (got <= 0)
            break;
        const int64_t t = now_ns();
        for (ssize_t i = 0; i < got; ++i)
            if (buf[i] == '\n' && n < cap)
                times[n++] = t;
        if (!stopped && stop_at >= 0 && n > 0 && t - times[0] >= stop_at) {
            stopped = 1;
            const struct timespec pause = {stop_for / 1000000000, stop_for % 1000000000};
            nanosleep(&pause, NULL);
        }
    }
    FILE* out = fopen(argv[1], "w");
    if (out == NULL)
        return 1;
    for (size_t i = 0; i < n; ++i)
        fprintf(out, "%" PRId64 "\n", times[i]);
    return fclose(out) == 0 ? 0 : 1;
}
