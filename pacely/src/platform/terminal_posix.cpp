/*
 * Runs a command on two pseudo-terminals and switches the modes of this process's own terminal.
 * PtyProcess::start() opens the terminals, blocks the signals that wait() later collects, and
 * spawns the command as leader of a new session; reads, keys and size changes then go through the
 * controlling ends. stop_reading() reaches a reader by a flag and a pipe, as the reader may be
 * busy or waiting. The destructor closes descriptors but does not reap the child, which wait()
 * does. RawInput and TerminalInput keep the settings they replace in file-wide variables, so that
 * a signal handler or exit hook can put them back without an object.
 */
#include "platform/terminal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/stoppable_read_posix.hpp"

extern char** environ;

namespace pacely::platform {

const std::string_view PtyProcess::kind = "pty";
const bool PtyProcess::streams_apart = true;

namespace {

// Takes the number as an argument because not all of it comes from errno: posix_spawnp returns its
// error instead.
boost::system::error_code error_of(int e) noexcept {
    return {e, boost::system::system_category()};
}

// Leaves -1 behind, so that close() followed by the destructor does not close a number the system
// may have given out again.
void close_fd(std::intptr_t& fd) noexcept {
    if (fd >= 0)
        ::close(static_cast<int>(fd));
    fd = -1;
}

// The signals wait() takes over, blocked in every thread from start() on.
sigset_t taken_signals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // SIGCHLD makes wait() look at the child again.
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGWINCH);
    return set;
}

// Handlers of their own, so that neither is discarded as ignored while blocked.
void on_signal(int) noexcept {}

// Pairs both init calls with their destroy calls, so that each return from start() past this point
// frees them. A copy would destroy the same contents twice.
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

// A new terminal's controlling end and the name of its other end; no_such_device when the
// system has none to give (no /dev/ptmx, or all taken).
boost::system::error_code open_pty(OwnedHandle& master, std::string& name,
                                   TerminalSize size) noexcept {
    // O_NOCTTY keeps the new terminal from becoming this process's controlling one. O_CLOEXEC
    // keeps the controlling end out of the command, which would otherwise hold its own terminal
    // open.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // ENOENT, for one, becomes no_such_device, while EMFILE is passed on as it is.
        return e == ENOENT || e == EAGAIN || e == ENOSPC || e == ENXIO
                   ? make_error_code(boost::system::errc::no_such_device)
                   : error_of(e);
    }
    master.reset(fd);
    // The other end can be opened by name only once it is unlocked; the spawned child does that.
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
        return error_of(errno);
    char buffer[128];
    if (::ptsname_r(fd, buffer, sizeof buffer) != 0)
        return error_of(errno);
    name = buffer;
    // Set before the command exists, so its first query already finds the size: 80 by 24 gives
    // ws_col 80 and ws_row 24.
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.cols);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    (void)::ioctl(fd, TIOCSWINSZ, &ws);
    return {};
}

// The terminal settings RawInput replaced, for the signal handler to put back.
termios saved_termios{};
// Nonzero while saved_termios holds settings to put back; of a type that a handler may read.
volatile sig_atomic_t termios_saved = 0;

// The signals that end a process by default, which RawInput catches to restore the terminal
// first; SIGINT, SIGTERM and SIGHUP are a recording's own to pass on.
constexpr int ending_signals[] = {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGABRT, SIGSEGV, SIGBUS};

// The controlling terminal's settings before TerminalInput turned its echo off.
termios tty_termios{};
// The descriptor tty_termios belongs to, or -1 when there is nothing to put back. There is one
// such slot for the whole process.
volatile sig_atomic_t tty_fd = -1;

// Restores the terminal, then raises the same signal with its default action, so that the parent
// sees a death by that signal and not an exit. The signal is blocked while its handler runs, so
// the raised one takes effect on return.
void restore_and_die(int signal) noexcept {
    restore_terminal_modes();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void restore_at_exit() noexcept {
    restore_terminal_modes();
}

} // namespace

// Leaves both flags as they are: running twice just applies the same settings again.
void restore_terminal_modes() noexcept {
    if (termios_saved != 0)
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    if (const int fd = tty_fd; fd >= 0)
        (void)::tcsetattr(fd, TCSANOW, &tty_termios);
}

boost::system::result<std::shared_ptr<TerminalInput>> TerminalInput::open() {
    int fd;
    do {
        fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return error_of(errno);
    // Uses new because std::make_shared cannot reach the private constructor.
    std::shared_ptr<TerminalInput> input(new TerminalInput(fd));
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return error_of(errno);
    // The descriptor is set after the settings, because the handler takes any number from 0 up as
    // leave to apply tty_termios.
    tty_termios = t;
    tty_fd = fd;
    // A static's initializer runs once, so opening again does not add another exit hook.
    static const bool registered = [] {
        std::atexit(restore_at_exit);
        struct sigaction action {};
        action.sa_handler = restore_and_die;
        sigemptyset(&action.sa_mask);
        for (const int s : ending_signals)
            ::sigaction(s, &action, nullptr);
        return true;
    }();
    (void)registered;
    // The recording's output already holds what the program echoed, and its input the keys as
    // typed, which line editing and CR to LF would change; Ctrl-C still interrupts.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    // A read waits for one byte with no timer. A quiet terminal therefore blocks instead of giving
    // 0, which callers take for the end.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        // The settings were not changed, so the destructor's restore() must find nothing to do.
        tty_fd = -1;
        return error_of(errno);
    }
    return input;
}

// handle_ is destroyed after this body, so the descriptor is still open when the settings go back.
TerminalInput::~TerminalInput() {
    restore();
}

// EIO counts as the end, like a read of 0 bytes; a read that a signal interrupted is tried again.
boost::system::result<std::size_t> TerminalInput::read(std::span<char> buffer) noexcept {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_.get()), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EIO)
            return std::size_t{0};
        if (errno != EINTR)
            return error_of(errno);
    }
}

// Does nothing on a second call, or when the saved settings belong to another descriptor. tty_fd
// is cleared last: a signal before that restores twice, whereas clearing it first would leave a
// moment in which a signal ends the process with the echo off.
void TerminalInput::restore() noexcept {
    if (tty_fd != static_cast<int>(handle_.get()))
        return;
    (void)::tcsetattr(static_cast<int>(handle_.get()), TCSANOW, &tty_termios);
    tty_fd = -1;
}

bool is_terminal(StdStream stream) noexcept {
    return ::isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

std::optional<TerminalSize> own_terminal_size() noexcept {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        winsize ws{};
        // A terminal whose size was never set reports 0 by 0; it is passed over and the next
        // stream is asked.
        if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
            return TerminalSize{ws.ws_col, ws.ws_row};
    }
    return std::nullopt;
}

RawInput::RawInput() noexcept {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_termios) != 0)
        return;
    // The flag and the handlers come before the switch to raw mode, so that a signal right after
    // the switch already finds the settings to put back.
    termios_saved = 1;
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : ending_signals)
        ::sigaction(s, &action, nullptr);
    // A copy, as saved_termios must keep the old settings. Raw mode also turns signal keys off:
    // Ctrl-C arrives as byte 3 instead of SIGINT.
    termios raw = saved_termios;
    ::cfmakeraw(&raw);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        termios_saved = 0;
        return;
    }
    active_ = true;
}

void RawInput::restore() noexcept {
    if (!active_)
        return;
    // Cleared first, so that the destructor does nothing after an explicit restore().
    active_ = false;
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    termios_saved = 0;
    for (const int s : ending_signals)
        ::signal(s, SIG_DFL);
}

boost::system::result<PtyProcess> PtyProcess::start(std::span<const std::string> command,
                                                    TerminalSize size) {
    // Collects descriptors as they are opened; on an early return its destructor closes those it
    // has and skips the fields still at -1.
    PtyProcess child;
    OwnedHandle out;
    OwnedHandle err;
    std::string out_name;
    std::string err_name;
    if (const auto e = open_pty(out, out_name, size))
        return e;
    if (const auto e = open_pty(err, err_name, size))
        return e;
    // A second descriptor for the first terminal, so that keys and size changes still work after
    // close() on standard output. Duplicates share their status flags, so O_NONBLOCK, set further
    // down, holds for writing keys too.
    int keys = ::fcntl(static_cast<int>(out.get()), F_DUPFD_CLOEXEC, 0);
    if (keys < 0)
        return error_of(errno);
    child.in_ = keys;
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        return error_of(errno);
    child.stop_[0] = stop[0];
    child.stop_[1] = stop[1];

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    ::sigaction(SIGWINCH, &action, nullptr);
    // Blocked before the spawn, so that the SIGCHLD of a command that ends at once stays pending
    // for wait(). Only threads created after this inherit the mask, so start() has to come before
    // them.
    const sigset_t taken = taken_signals();
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);

    SpawnSetup setup;
    // A new session first, so that opening the terminal without O_NOCTTY makes it the
    // session's controlling terminal; standard error's is only a terminal.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, out_name.c_str(), O_RDWR, 0);
    // Actions run in the order they were added: this copies the terminal just opened, which is why
    // it was opened for writing too.
    posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, err_name.c_str(),
                                     O_RDWR | O_NOCTTY, 0);
    // The child would otherwise inherit the mask blocked above, and Ctrl-C on its terminal would
    // not interrupt it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t defaults = taken;
    // An ignored signal stays ignored across exec, so SIGPIPE is reset as well.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // Points into the strings of `command` and ends with a null: "ls", "-l" gives three entries.
    // The first is the program, so `command` needs at least one word.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int e =
            ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ))
        return error_of(e);
    child.process_ = pid;
    // Reads are tried before they are waited for: a busy terminal then takes one call a chunk.
    for (const auto& fd : {out.get(), err.get()})
        (void)::fcntl(static_cast<int>(fd), F_SETFL,
                      ::fcntl(static_cast<int>(fd), F_GETFL) | O_NONBLOCK);
    child.out_ = out.release();
    child.err_ = err.release();
    return child;
}

// Leaves -1 in `other`, whose destructor then closes nothing. No other thread may be using `other`
// meanwhile.
PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), in_(std::exchange(other.in_, -1)),
      console_(std::exchange(other.console_, -1)), stopping_(other.stopping_.load()) {
    for (int i = 0; i < 2; ++i) {
        stop_[i] = std::exchange(other.stop_[i], -1);
        left_[i] = other.left_[i];
    }
}

// out_ and in_ are duplicates, so the first terminal hangs up only when both are closed.
PtyProcess::~PtyProcess() {
    close_fd(out_);
    close_fd(err_);
    close_fd(in_);
    close_fd(stop_[0]);
    close_fd(stop_[1]);
}

boost::system::result<std::size_t> PtyProcess::read(StdStream stream,
                                                    std::span<char> buffer) noexcept {
    const std::size_t index = stream == StdStream::Out ? 0 : 1;
    const int fd = static_cast<int>(index == 0 ? out_ : err_);
    if (fd < 0)
        return std::size_t{0};
    std::int64_t& left = left_[index];
    // Once `left` is 0 or more, the stop has been counted, and a direct read could take bytes that
    // came after it. Before that, EAGAIN and other errors fall through to the waiting read below.
    if (left < 0 && !stopping_.load(std::memory_order_acquire)) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0 || (n < 0 && errno == EIO))
            return std::size_t{0};
    }
    return read_until_stopped(fd, static_cast<int>(stop_[0]), left, buffer, true);
}

void PtyProcess::close(StdStream stream) noexcept {
    close_fd(stream == StdStream::Out ? out_ : err_);
}

void PtyProcess::stop_reading() noexcept {
    // The flag comes before the byte: a reader kept busy by output sees the flag, and one that
    // waits is woken by the pipe.
    stopping_.store(true, std::memory_order_release);
    const char byte = 0;
    while (::write(static_cast<int>(stop_[1]), &byte, 1) < 0 && errno == EINTR) {
    }
}

boost::system::error_code PtyProcess::type_keys(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(in_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // One open terminal with the reading ends, which read without waiting.
                pollfd wanted{static_cast<int>(in_), POLLOUT, 0};
                (void)::poll(&wanted, 1, -1);
                continue;
            }
            return error_of(errno);
        }
        // A write may take only part: if 6 of 10 bytes went, the next turn sends the other 4.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void PtyProcess::end_keys() noexcept {
    termios t{};
    if (::tcgetattr(static_cast<int>(in_), &t) != 0 || (t.c_lflag & ICANON) == 0)
        return;
    // Usually Ctrl-D, byte 4. The terminal takes it as the end at the start of a line; after
    // unfinished text it hands that text over.
    const char eof = static_cast<char>(t.c_cc[VEOF]);
    (void)type_keys(std::string_view(&eof, 1));
}

// Uses in_ for the first terminal, since out_ may have been closed already.
void PtyProcess::resize(TerminalSize size) noexcept {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.cols);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    // Standard error's first: the controlling terminal's change sends the command SIGWINCH,
    // and it may look at both then.
    if (err_ >= 0)
        (void)::ioctl(static_cast<int>(err_), TIOCSWINSZ, &ws);
    (void)::ioctl(static_cast<int>(in_), TIOCSWINSZ, &ws);
}

CommandEnd PtyProcess::wait(const std::function<void(TerminalSize)>& on_resize) noexcept {
    const auto pid = static_cast<pid_t>(process_);
    const sigset_t taken = taken_signals();
    int status = 0;
    for (;;) {
        // Looks without blocking before each wait for a signal, so that several SIGCHLDs merged
        // into one lose nothing.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        siginfo_t info{};
        if (::sigwaitinfo(&taken, &info) < 0 || info.si_signo == SIGCHLD)
            continue;
        if (info.si_signo == SIGWINCH) {
            // wait() is noexcept, so an exception from `on_resize` would end the process.
            if (const auto size = own_terminal_size())
                on_resize(*size);
            continue;
        }
        // The command leads a session of its own: its group has its number.
        if (::kill(-pid, info.si_signo) != 0)
            ::kill(pid, info.si_signo);
    }
    // The child is reaped and its number may be used again, so it is forgotten.
    process_ = -1;
    // Follows the shells' convention: death by SIGTERM, 15, gives 143 and signal 15, while exit(3)
    // gives 3 and no signal.
    if (WIFSIGNALED(status))
        return {128 + WTERMSIG(status), WTERMSIG(status)};
    return {WEXITSTATUS(status), std::nullopt};
}

} // namespace pacely::platform
