#define _GNU_SOURCE
/* The floor of recording a conversation: runs COMMAND with its standard input and output on
   pipes and, on one thread with poll(2), passes each chunk of this process's standard input on
   to it and each chunk of its output on to standard output, writing every chunk to FILE as it
   goes, raw. What a recorder can't avoid: a read, a write to the file and a write on, both ways.
   Usage: floor_relay FILE COMMAND [ARGUMENT]... */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_all(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, (size_t)n);
        if (w < 0)
            return -1;
        p += w;
        n -= w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: floor_relay FILE COMMAND [ARGUMENT]...\n");
        return 2;
    }
    const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in[2], out[2];
    if (file < 0 || pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0) {
        perror("floor_relay");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    char buffer[65536];
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {out[0], POLLIN, 0}};
    while (fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0)
            return 1;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (i == 0)
                    close(in[1]);
                fds[i].fd = -1;
                continue;
            }
            if (write_all(file, buffer, n) < 0 ||
                write_all(i == 0 ? in[1] : STDOUT_FILENO, buffer, n) < 0)
                return 1;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
