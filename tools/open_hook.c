// Preloaded by tools/e2e.py to change what opening one file does, whichever C call opens it:
// PACELY_E2E_REMOVE_ON_OPEN names a file removed just before it is opened, so a file that passed
// the path check is gone when the replay opens it; PACELY_E2E_FIFO_ON_OPEN names one that a FIFO
// without a writer takes the place of; PACELY_E2E_FAIL_OPEN names one whose every open fails with
// ENOENT, as in a sandbox without it (e.g. no /proc).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef FILE* (*fopen_fn)(const char*, const char*);

static int named(const char* variable, const char* path) {
    const char* target = getenv(variable);
    return target != NULL && path != NULL && strcmp(path, target) == 0;
}

// Does what the environment asks for `path`; true when the open is to fail.
static int before_open(const char* path) {
    if (named("PACELY_E2E_FAIL_OPEN", path)) {
        errno = ENOENT;
        return 1;
    }
    if (named("PACELY_E2E_REMOVE_ON_OPEN", path)) {
        unlink(path);
    } else if (named("PACELY_E2E_FIFO_ON_OPEN", path)) {
        unlink(path);
        mkfifo(path, 0600);
    }
    return 0;
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_LIKE(name)                                                                            \
    int name(const char* path, int flags, ...) {                                                   \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        if (before_open(path))                                                                     \
            return -1;                                                                             \
        return ((open_fn)dlsym(RTLD_NEXT, #name))(path, flags, mode);                              \
    }
#define OPENAT_LIKE(name)                                                                          \
    int name(int dir, const char* path, int flags, ...) {                                          \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        if (before_open(path))                                                                     \
            return -1;                                                                             \
        return ((openat_fn)dlsym(RTLD_NEXT, #name))(dir, path, flags, mode);                       \
    }
// fopen opens through the C library's own internal call, which no preloaded open() replaces.
#define FOPEN_LIKE(name)                                                                           \
    FILE* name(const char* path, const char* mode) {                                               \
        if (before_open(path))                                                                     \
            return NULL;                                                                           \
        return ((fopen_fn)dlsym(RTLD_NEXT, #name))(path, mode);                                    \
    }

OPEN_LIKE(open)
OPEN_LIKE(open64)
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)
FOPEN_LIKE(fopen)
FOPEN_LIKE(fopen64)
