#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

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

} // namespace pacely::platform
