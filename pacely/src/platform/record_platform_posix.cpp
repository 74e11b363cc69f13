#include "platform/record_platform.hpp"

#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pacely::platform {
namespace {

boost::system::error_code error_of(int e) noexcept {
    return {e, boost::system::system_category()};
}

void close_fd(std::intptr_t& fd) noexcept {
    if (fd >= 0)
        ::close(static_cast<int>(fd));
    fd = -1;
}

// The signals wait() takes over; blocked in every thread from start() on, so only its sigwait
// sees them.
sigset_t taken_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    return set;
}

// A handler of its own, so that no system may discard SIGCHLD as ignored while it is blocked.
void on_child(int) noexcept {}

// Spawn attributes and file actions, destroyed with the object.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() noexcept {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

boost::system::result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return error_of(errno);
    return OutputFile(fd);
}

boost::system::error_code OutputFile::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error_of(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void OutputFile::close() noexcept {
    close_fd(handle_);
}

boost::system::error_code InputPipe::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error_of(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void InputPipe::close() noexcept {
    close_fd(handle_);
}

boost::system::result<ChildProcess> ChildProcess::start(std::span<const std::string> command,
                                                        InputPipe* input) {
    ChildProcess child;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return error_of(errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return error_of(e);
    }
    // Close-on-exec on both ends: the command's copy of the writing end would keep its own input
    // from ever ending.
    int in[2] = {-1, -1};
    if (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0) {
        const int e = errno;
        for (const int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        return error_of(e);
    }
    child.out_ = out[0];
    child.err_ = err[0];

    struct sigaction action {};
    action.sa_handler = on_child;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    const sigset_t taken = taken_signals();
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &taken, &old_mask);

    SpawnSetup setup;
    // The write ends become the command's stdout and stderr; dup2 clears their close-on-exec.
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
    if (input != nullptr)
        posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // Ignored signals stay ignored across exec (this process ignores SIGPIPE); the command starts
    // with the dispositions and mask a shell would give it.
    sigset_t defaults = taken;
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int e = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    ::close(out[1]);
    ::close(err[1]);
    if (input != nullptr)
        ::close(in[0]);
    if (e != 0) {
        if (input != nullptr)
            ::close(in[1]);
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        return error_of(e);
    }
    if (input != nullptr) {
        input->close();
        input->handle_ = in[1];
    }
    child.process_ = pid;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

ChildProcess::~ChildProcess() {
    close_fd(out_);
    close_fd(err_);
}

boost::system::result<std::size_t> ChildProcess::read(StdStream stream,
                                                      std::span<char> buffer) noexcept {
    const int fd = static_cast<int>(stream == StdStream::Out ? out_ : err_);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return error_of(errno);
    }
}

int ChildProcess::wait() noexcept {
    const auto pid = static_cast<pid_t>(process_);
    const sigset_t taken = taken_signals();
    int status = 0;
    for (;;) {
        // The command may have ended before the first signal could be waited for.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        siginfo_t info{};
        if (::sigwaitinfo(&taken, &info) < 0)
            continue;
        // A terminal's Ctrl-C reaches the whole foreground group, the command included; it
        // would get the signal twice.
        if (info.si_signo != SIGCHLD && info.si_code != SI_KERNEL)
            ::kill(pid, info.si_signo);
    }
    process_ = -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace pacely::platform
