// Preloaded by tools/e2e.py: removes the file named by PACELY_E2E_REMOVE_ON_OPEN just before the
// process opens it, so a file that passed the path check is gone when the replay opens it. With
// PACELY_E2E_FIFO_ON_OPEN set, a FIFO without a writer takes the file's place.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// These stay variadic like the C library's own declarations, since calling a function through an
// incompatible pointer type is undefined.
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

// The match is on the exact text of the path, so another spelling of the same file is left alone.
// It is repeated at every matching open.
static void remove_if_named(const char* path) {
    const char* target = getenv("PACELY_E2E_REMOVE_ON_OPEN");
    if (target == NULL || path == NULL || strcmp(path, target) != 0)
        return;
    // Must come before mkfifo, which fails with EEXIST while the name is still taken.
    unlink(path);
    // Only the presence of this variable counts; its value is not read.
    if (getenv("PACELY_E2E_FIFO_ON_OPEN") != NULL)
        mkfifo(path, 0600);
}

static mode_t mode_of(int flags, va_list args) {
    // A narrower mode_t would be promoted when passed through "...", hence va_arg reads an int.
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

// #name turns the wrapper's own name into the string to look up. RTLD_NEXT starts the search after
// this library; a plain lookup could find the wrapper again and recurse.
#define OPEN_LIKE(name)                                                                            \
    int name(const char* path, int flags, ...) {                                                   \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        remove_if_named(path);                                                                     \
        return ((open_fn)dlsym(RTLD_NEXT, #name))(path, flags, mode);                              \
    }
// The match looks at path and not at dir; for an absolute path openat ignores dir as well.
#define OPENAT_LIKE(name)                                                                          \
    int name(int dir, const char* path, int flags, ...) {                                          \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = mode_of(flags, args);                                                  \
        va_end(args);                                                                              \
        remove_if_named(path);                                                                     \
        return ((openat_fn)dlsym(RTLD_NEXT, #name))(dir, path, flags, mode);                       \
    }

// Programs built with large-file support may call the 64 names, which are separate symbols, so
// each needs its own wrapper.
OPEN_LIKE(open)
OPEN_LIKE(open64)
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)
