#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/stoppable_read_posix.hpp"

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
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    return set;
}

// A handler of its own, so that no system may discard SIGCHLD as ignored while it is blocked.
void on_child(int) noexcept {}

// Runs `f` with SIGTTOU blocked, so that a process outside the terminal's foreground group may
// hand the terminal on.
template <class F> void with_ttou_blocked(F f) noexcept {
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
    f();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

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

boost::system::result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return error_of(errno);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO is written to as it is: never emptied, never replaced.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return error_of(errno);
        return OutputFile(fd, path, {});
    }
    // A new file in the same folder, so that a rename puts it in place at once.
    auto fresh = create_fresh_file(path);
    if (!fresh)
        return fresh.error();
    // The recording keeps the permissions of the file it replaces.
    if (exists)
        (void)::fchmod(static_cast<int>(fresh->handle.get()), st.st_mode & 07777);
    return OutputFile(fresh->handle.release(), path, std::move(fresh->name));
}

boost::system::error_code OutputFile::write_all(std::string_view bytes) noexcept {
    const auto fd = static_cast<int>(handle_.get());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            // A full disk may take part of a line first: the file keeps its last whole one.
            // A device or FIFO can't be cut; the call then fails and changes nothing.
            if (done != 0 && ::ftruncate(fd, static_cast<off_t>(size_)) == 0)
                (void)::lseek(fd, static_cast<off_t>(size_), SEEK_SET);
            return error_of(e);
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
    return {};
}

boost::system::error_code OutputFile::commit() noexcept {
    if (fresh_.empty())
        return {};
    if (::rename(fresh_.c_str(), target_.c_str()) != 0)
        return error_of(errno);
    fresh_.clear();
    return {};
}

void OutputFile::discard() noexcept {
    close();
    if (!fresh_.empty())
        (void)::unlink(fresh_.c_str());
    fresh_.clear();
}

boost::system::error_code InputPipe::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_.get()), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error_of(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

boost::system::result<ChildProcess> ChildProcess::start(std::span<const std::string> command,
                                                        InputPipe* input) {
    ChildProcess child;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return error_of(errno);
    child.out_ = out[0];
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[1]);
        return error_of(e);
    }
    child.err_ = err[0];
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[1]);
        ::close(err[1]);
        return error_of(e);
    }
    child.stop_[0] = stop[0];
    child.stop_[1] = stop[1];
    // Close-on-exec on both ends: the command's copy of the writing end would keep its own input
    // from ever ending.
    int in[2] = {-1, -1};
    if (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[1]);
        ::close(err[1]);
        return error_of(e);
    }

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
    // A group of its own, so that a signal reaches every process the command starts; as a shell
    // does, that group takes the terminal when pacely is in its foreground, or a command
    // reading it would be stopped.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
    // With its input relayed, pacely keeps reading the terminal and so keeps it.
    const bool hand_terminal =
        input == nullptr && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    if (hand_terminal)
        posix_spawn_file_actions_addtcsetpgrp_np(&setup.actions, STDIN_FILENO);
#endif
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // Ignored signals stay ignored across exec (this process ignores SIGPIPE); the command starts
    // with the dispositions and mask a shell would give it.
    sigset_t defaults = taken;
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, flags);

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
        input->handle_.reset(in[1]);
    }
    child.process_ = pid;
    if (hand_terminal) {
        // Done here too where the spawn can't, and harmless where it did.
        with_ttou_blocked([pid] { (void)::tcsetpgrp(STDIN_FILENO, pid); });
        child.took_terminal_ = true;
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), took_terminal_(other.took_terminal_) {
    for (int i = 0; i < 2; ++i) {
        stop_[i] = std::exchange(other.stop_[i], -1);
        left_[i] = other.left_[i];
    }
}

ChildProcess::~ChildProcess() {
    close_fd(out_);
    close_fd(err_);
    close_fd(stop_[0]);
    close_fd(stop_[1]);
}

boost::system::result<std::size_t> read_until_stopped(int fd, int stop_fd, std::int64_t& left,
                                                      std::span<char> buffer,
                                                      bool terminal) noexcept {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (left == 0)
            return std::size_t{0};
        if (left > 0) {
            // Stopped: only what the descriptor held then, and without waiting for more.
            if (::poll(fds, 1, 0) <= 0)
                return std::size_t{0};
        } else if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return error_of(errno);
        }
        if (left < 0 && fds[1].revents != 0) {
            int held = 0;
            if (::ioctl(fd, FIONREAD, &held) != 0)
                held = 0;
            left = held;
            continue;
        }
        if (fds[0].revents == 0)
            continue;
        std::size_t size = buffer.size();
        if (left > 0 && static_cast<std::uint64_t>(left) < size)
            size = static_cast<std::size_t>(left);
        const ssize_t n = ::read(fd, buffer.data(), size);
        if (n < 0) {
            if (errno == EINTR || (terminal && errno == EAGAIN))
                continue;
            // A terminal's last other end has closed: its end, as a pipe's would be.
            if (terminal && errno == EIO)
                return std::size_t{0};
            return error_of(errno);
        }
        if (left > 0)
            left -= n;
        return static_cast<std::size_t>(n);
    }
}

boost::system::result<std::size_t> ChildProcess::read(StdStream stream,
                                                      std::span<char> buffer) noexcept {
    const std::size_t index = stream == StdStream::Out ? 0 : 1;
    const int fd = static_cast<int>(index == 0 ? out_ : err_);
    if (fd < 0)
        return std::size_t{0};
    return read_until_stopped(fd, static_cast<int>(stop_[0]), left_[index], buffer, false);
}

void ChildProcess::close(StdStream stream) noexcept {
    close_fd(stream == StdStream::Out ? out_ : err_);
}

void ChildProcess::stop_reading() noexcept {
    const char byte = 0;
    while (::write(static_cast<int>(stop_[1]), &byte, 1) < 0 && errno == EINTR) {
    }
}

CommandEnd ChildProcess::wait() noexcept {
    const auto pid = static_cast<pid_t>(process_);
    const sigset_t taken = taken_signals();
    int status = 0;
    for (;;) {
        // The command may have ended before the first signal could be waited for.
        const pid_t done = ::waitpid(pid, &status, WNOHANG | (took_terminal_ ? WUNTRACED : 0));
        if (done == pid && WIFSTOPPED(status)) {
            // Stopped at the terminal (Ctrl-Z): the job stops, as under a shell, and on going on
            // hands the terminal back to the command and continues it.
            with_ttou_blocked([] { (void)::tcsetpgrp(STDIN_FILENO, ::getpgrp()); });
            ::kill(0, SIGTSTP);
            with_ttou_blocked([pid] { (void)::tcsetpgrp(STDIN_FILENO, pid); });
            ::kill(-pid, SIGCONT);
            continue;
        }
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        siginfo_t info{};
        if (::sigwaitinfo(&taken, &info) < 0 || info.si_signo == SIGCHLD)
            continue;
        // The command's group runs apart from ours, so nothing else sends it this signal.
        if (::kill(-pid, info.si_signo) != 0)
            ::kill(pid, info.si_signo);
    }
    if (took_terminal_)
        with_ttou_blocked([] { (void)::tcsetpgrp(STDIN_FILENO, ::getpgrp()); });
    took_terminal_ = false;
    process_ = -1;
    if (WIFSIGNALED(status))
        return {128 + WTERMSIG(status), WTERMSIG(status)};
    return {WEXITSTATUS(status), std::nullopt};
}

bool reader_gone(const boost::system::error_code& e) noexcept {
    return e == boost::system::errc::broken_pipe;
}

} // namespace pacely::platform
