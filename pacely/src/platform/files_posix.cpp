#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <boost/asio/signal_set.hpp>

#include "platform/terminal.hpp"

namespace pacely::platform {
namespace {

boost::system::error_code last_error() noexcept {
    return {errno, boost::system::system_category()};
}

int descriptor_of(StdStream stream) noexcept {
    return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

bool is_full(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// A non-blocking descriptor that is full fails the write instead of waiting; this waits in its
// place, without spinning, until the reader has taken some bytes.
boost::system::error_code wait_writable(int fd) noexcept {
    pollfd wanted{fd, POLLOUT, 0};
    for (;;) {
        // An error or hang-up also ends the wait; the next write then reports it.
        if (::poll(&wanted, 1, -1) >= 0)
            return {};
        if (errno != EINTR)
            return last_error();
    }
}

// After a write that failed: nothing when it is worth trying again (it was interrupted, or a full
// non-blocking stream has room again), else the error to stop with.
boost::system::error_code after_failed_write(int fd) noexcept {
    if (errno == EINTR)
        return {};
    if (!is_full(errno))
        return last_error();
    return wait_writable(fd);
}

} // namespace

void prepare_process() noexcept {
    // A closed standard descriptor would go to the next file or runtime descriptor opened, and
    // that stream's lines with it. Taken by /dev/null read-only, each write to it fails instead.
    // Going up from 0, the open lands on `fd`: every descriptor below it is open by then.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            (void)::open("/dev/null", O_RDONLY);
    }
    // A reader that goes away must make the write fail, so the replay can say so.
    std::signal(SIGPIPE, SIG_IGN);
}

void end_process(int status) noexcept {
    std::fflush(nullptr);
    std::exit(status);
}

void end_process_now(int status) noexcept {
    restore_terminal_modes();
    // Exit handlers would destroy what the blocked writer still uses.
    ::_exit(status);
}

bool sleeps_alone_on_thread() noexcept {
    return true;
}

void sleep_on_word(const std::atomic<std::uint32_t>& word, std::uint32_t value,
                   std::chrono::steady_clock::time_point deadline) noexcept {
#if defined(__linux__)
    // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET takes as an absolute time.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    if (ns.count() <= 0)
        return;
    const timespec at{static_cast<time_t>(ns.count() / 1'000'000'000),
                      static_cast<long>(ns.count() % 1'000'000'000)};
    // An interruption, a change of the word or the deadline all end it; the caller looks again.
    (void)::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, value, &at, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
#else
    // Without a futex, short naps keep a change of the word within a millisecond.
    if (word.load() == value)
        std::this_thread::sleep_until(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
#endif
}

void wake_word_sleepers(const std::atomic<std::uint32_t>& word) noexcept {
#if defined(__linux__)
    (void)::syscall(SYS_futex, &word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT32_MAX, nullptr, nullptr,
                    0);
#else
    (void)word;
#endif
}

bool streams_share_file() noexcept {
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

boost::system::error_code write_all(StdStream stream, std::string_view bytes) noexcept {
    const int fd = descriptor_of(stream);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (auto ec = after_failed_write(fd))
                return ec;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

boost::system::error_code write_all(StdStream stream,
                                    std::span<const std::string_view> parts) noexcept {
    const int fd = descriptor_of(stream);
    // parts[index] is written up to `offset`, every part before it whole.
    std::size_t index = 0;
    std::size_t offset = 0;
    while (index < parts.size()) {
        if (offset == parts[index].size()) {
            ++index;
            offset = 0;
            continue;
        }
        std::array<iovec, 16> pieces{};
        int count = 0;
        for (std::size_t i = index; i < parts.size() && count < static_cast<int>(pieces.size());
             ++i) {
            const std::string_view part = i == index ? parts[i].substr(offset) : parts[i];
            if (!part.empty())
                pieces[static_cast<std::size_t>(count++)] = {const_cast<char*>(part.data()),
                                                             part.size()};
        }
        const ssize_t n = ::writev(fd, pieces.data(), count);
        if (n < 0) {
            if (auto ec = after_failed_write(fd))
                return ec;
            continue;
        }
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            const std::size_t rest = parts[index].size() - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++index;
            offset = 0;
        }
    }
    return {};
}

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return std::string(name.data());
}

std::uint64_t process_id() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

void fill_random(std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::getrandom(bytes.data(), bytes.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

boost::system::result<InputFile> InputFile::open(const std::filesystem::path& path) {
    int fd;
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return last_error();
    InputFile file(fd);
    // Reads wait for data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return last_error();
    return file;
}

void OwnedHandle::reset(std::intptr_t handle) noexcept {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = handle;
}

boost::system::result<std::size_t> InputFile::read(std::span<char> buffer) noexcept {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_.get()), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return last_error();
    }
}

boost::system::result<std::size_t> read_stdin(std::span<char> buffer) noexcept {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor handed over non-blocking: wait until it has bytes or its end.
            pollfd wanted{STDIN_FILENO, POLLIN, 0};
            (void)::poll(&wanted, 1, -1);
        } else if (errno != EINTR) {
            return last_error();
        }
    }
}

bool stdin_waiting() noexcept {
    pollfd wanted{STDIN_FILENO, POLLIN, 0};
    return ::poll(&wanted, 1, 0) > 0;
}

boost::system::result<FreshFile> create_fresh_file(const std::filesystem::path& path) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    for (int attempt = 0;; ++attempt) {
        std::array<unsigned char, 8> drawn{};
        try {
            fill_random(std::as_writable_bytes(std::span(drawn)));
        } catch (const std::system_error& e) {
            return boost::system::error_code(e.code().value(), boost::system::system_category());
        }
        // Appended piece by piece: GCC 12 warns falsely on `"." + string` here.
        std::string name(".");
        name += path.filename().string();
        name += ".pacely-";
        for (const unsigned char b : drawn) {
            name += digits[b >> 4];
            name += digits[b & 15];
        }
        std::filesystem::path fresh = path;
        fresh.replace_filename(name);
        int fd;
        do {
            fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0)
            return FreshFile{OwnedHandle(fd), std::move(fresh)};
        if (errno != EEXIST || attempt == 9)
            return last_error();
    }
}

boost::system::error_code replace_file(const std::filesystem::path& path,
                                       std::string_view bytes) noexcept {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return last_error();
    const auto write_to = [bytes](int fd) -> boost::system::error_code {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    };
    if (exists && !S_ISREG(st.st_mode)) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return last_error();
        const OwnedHandle held(fd);
        return write_to(fd);
    }
    auto fresh = create_fresh_file(path);
    if (!fresh)
        return fresh.error();
    const int fd = static_cast<int>(fresh->handle.get());
    if (exists)
        (void)::fchmod(fd, st.st_mode & 07777);
    auto ec = write_to(fd);
    // A file system that reports a full disk late does so here.
    if (!ec && ::close(static_cast<int>(fresh->handle.release())) != 0)
        ec = last_error();
    if (!ec && ::rename(fresh->name.c_str(), path.c_str()) != 0)
        ec = last_error();
    if (ec) {
        fresh->handle.reset();
        (void)::unlink(fresh->name.c_str());
    }
    return ec;
}

boost::system::error_code copy_to_fresh_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) noexcept {
    int in;
    do {
        in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0)
        return last_error();
    const OwnedHandle source(in);
    auto fresh = create_fresh_file(to);
    if (!fresh)
        return fresh.error();
    const int out = static_cast<int>(fresh->handle.get());
    // The copy keeps the permissions of what it copies, as the rotating tool's does.
    if (struct stat st{}; ::fstat(in, &st) == 0)
        (void)::fchmod(out, st.st_mode & 07777);
    boost::system::error_code ec;
    // The kernel copies the bytes itself where it can; a plain read and write where it can't.
    bool in_kernel = true;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        ssize_t n = -1;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0) {
                std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
                while (!rest.empty()) {
                    const ssize_t w = ::write(out, rest.data(), rest.size());
                    if (w < 0 && errno != EINTR)
                        break;
                    if (w > 0)
                        rest.remove_prefix(static_cast<std::size_t>(w));
                }
                if (!rest.empty())
                    n = -1;
            }
        }
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR) {
            ec = last_error();
            break;
        }
    }
    if (!ec && ::close(static_cast<int>(fresh->handle.release())) != 0)
        ec = last_error();
    if (!ec && ::rename(fresh->name.c_str(), to.c_str()) != 0)
        ec = last_error();
    if (ec) {
        fresh->handle.reset();
        (void)::unlink(fresh->name.c_str());
    }
    return ec;
}

struct TermRequests::Listener {
    explicit Listener(boost::asio::any_io_executor executor)
        : signals(std::move(executor), SIGTERM, SIGINT, SIGHUP) {}
    // Stays in place after the first request, so that later ones are caught and dropped.
    boost::asio::signal_set signals;
};

TermRequests::TermRequests(boost::asio::any_io_executor executor,
                           std::function<void(int, int)> on_request)
    : listener_(std::make_unique<Listener>(std::move(executor))) {
    listener_->signals.async_wait(
        [on_request = std::move(on_request)](const boost::system::error_code& ec, int signal) {
            if (!ec)
                on_request(128 + signal, signal);
        });
}

TermRequests::~TermRequests() = default;

void end_by_signal(int signal) noexcept {
    restore_terminal_modes();
    // A deliberate crash must not leave a core file in the working folder: no size for one, and
    // on Linux not dumpable at all, which also stops a core_pattern that pipes to a collector.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Only a signal whose default action lets the process go on gets here.
    ::_exit(128 + signal);
}

bool InputFile::is_regular_file() const noexcept {
    struct stat st {};
    return ::fstat(static_cast<int>(handle_.get()), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t raise_open_files(std::uint64_t wanted) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return limit.rlim_cur;
    const rlim_t raised = limit.rlim_max == RLIM_INFINITY
                              ? static_cast<rlim_t>(wanted)
                              : std::min<rlim_t>(wanted, limit.rlim_max);
    const rlimit next{raised, limit.rlim_max};
    return ::setrlimit(RLIMIT_NOFILE, &next) == 0 ? raised : limit.rlim_cur;
}

} // namespace pacely::platform
