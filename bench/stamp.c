// Starts a program and notes when each line of its standard error arrives.
// Usage: stamp [-p] OUT PROGRAM [ARGS...]
// OUT gets one line per arriving line: nanoseconds since the moment just before exec, on
// CLOCK_MONOTONIC. The program's standard output goes to /dev/null. Exits with its status.
// -p polls the pipe without blocking, so no wake-up of the reader comes between a line's write
// and its time stamp (it keeps one CPU busy meanwhile).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int main(int argc, char** argv) {
    int poll = argc > 1 && strcmp(argv[1], "-p") == 0;
    argv += poll;
    argc -= poll;
    if (argc < 3) {
        fprintf(stderr, "usage: stamp [-p] OUT PROGRAM [ARGS...]\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 2;
    }
    // The child notes t0 itself, the last thing before exec, where the parent can read it.
    int64_t* t0 = mmap(NULL, sizeof *t0, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int fds[2];
    if (t0 == MAP_FAILED || pipe(fds) != 0) {
        perror("stamp");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        close(devnull);
        *t0 = now_ns();
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(fds[1]);
    if (poll)
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
    enum { chunk = 1 << 16 };
    static char buf[chunk];
    // Arrivals are kept in memory and written after the child ends, so that writing them
    // costs the reader nothing while lines are coming in.
    size_t cap = 1024, count = 0;
    int64_t* arrivals = malloc(cap * sizeof *arrivals);
    for (;;) {
        ssize_t got = read(fds[0], buf, chunk);
        int64_t t = now_ns();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            perror("read");
            return 2;
        }
        if (got == 0)
            break;
        for (char* p = buf; (p = memchr(p, '\n', (size_t)(buf + got - p))) != NULL; ++p) {
            if (count == cap)
                arrivals = realloc(arrivals, (cap *= 2) * sizeof *arrivals);
            arrivals[count++] = t;
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (size_t i = 0; i < count; ++i)
        fprintf(out, "%" PRId64 "\n", arrivals[i] - *t0);
    fclose(out);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
