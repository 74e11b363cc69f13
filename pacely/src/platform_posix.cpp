#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <boost/asio/signal_set.hpp>

namespace pacely::platform {
namespace {

boost::system::error_code last_error() noexcept {
    return {errno, boost::system::system_category()};
}

} // namespace

void prepare_process() noexcept {
    // A reader that goes away must make the write fail, so the replay can say so.
    std::signal(SIGPIPE, SIG_IGN);
}

void end_process(int status) noexcept {
    std::fflush(nullptr);
    std::exit(status);
}

boost::system::error_code write_all(StdStream stream, std::string_view bytes) noexcept {
    const int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

boost::system::result<InputFile> InputFile::open(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return last_error();
    return InputFile(fd);
}

void InputFile::close() noexcept {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

boost::system::result<std::size_t> InputFile::read(std::span<char> buffer) noexcept {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return last_error();
    }
}

struct TermRequests::Listener {
    explicit Listener(boost::asio::any_io_executor executor)
        : signals(std::move(executor), SIGTERM, SIGINT, SIGHUP) {}
    // Stays in place after the first request, so that later ones are caught and dropped.
    boost::asio::signal_set signals;
};

TermRequests::TermRequests(boost::asio::any_io_executor executor,
                           std::function<void(int)> on_request)
    : listener_(std::make_unique<Listener>(std::move(executor))) {
    listener_->signals.async_wait(
        [on_request = std::move(on_request)](const boost::system::error_code& ec, int signal) {
            if (!ec)
                on_request(128 + signal);
        });
}

TermRequests::~TermRequests() = default;

void end_by_signal(int signal) noexcept {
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

} // namespace pacely::platform
