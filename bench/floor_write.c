// The floor of a zero-pause replay: one write(2) per line, the line and its LF together.
// Usage: floor_write FILE   (lines go to standard output)
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { buffer_size = 1 << 20 };

static int write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_write FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    // One spare byte so a last line without LF can get one and still go out in one write.
    char* buf = malloc(buffer_size + 1);
    size_t begin = 0, end = 0;
    for (;;) {
        if (begin > 0) {
            memmove(buf, buf + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (end == buffer_size) {
            fprintf(stderr, "floor_write: line longer than %d bytes\n", buffer_size);
            return 1;
        }
        ssize_t got = read(fd, buf + end, buffer_size - end);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("read");
            return 1;
        }
        if (got == 0)
            break;
        end += (size_t)got;
        for (;;) {
            char* lf = memchr(buf + begin, '\n', end - begin);
            if (!lf)
                break;
            size_t len = (size_t)(lf - (buf + begin)) + 1;
            if (write_all(buf + begin, len) != 0)
                return 1;
            begin += len;
        }
    }
    if (end > begin) {
        buf[end++] = '\n';
        if (write_all(buf + begin, end - begin) != 0)
            return 1;
    }
    return 0;
}
