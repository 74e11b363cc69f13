/*
 * Adds bytes at the end of a file through one descriptor. open makes the descriptor, and append
 * and truncate both work on it, so they stay with the same file after a rename. When a write
 * fails, append tries to take back an unfinished last line before it reports the error.
 */
#include "platform/append_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pacely::platform {
namespace {

boost::system::error_code error_of(int e) noexcept {
    return {e, boost::system::system_category()};
}

} // namespace

boost::system::result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return error_of(errno);
    return AppendFile(fd, path);
}

boost::system::error_code AppendFile::append(std::string_view bytes, std::size_t& kept) noexcept {
    kept = 0;
    const auto fd = static_cast<int>(handle_.get());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, as fstat and ftruncate may overwrite errno.
            const int e = errno;
            // A full disk may take part of a line first; the file keeps its last whole one. The
            // part is at the end, as every write goes there.
            const std::size_t whole = whole_lines(bytes.substr(0, done));
            struct stat now {};
            // If 5 bytes of "ab\ncd\n" were written, whole is 3 and 2 bytes are cut. The size
            // check keeps the new length from going negative.
            if (done == whole)
                kept = whole;
            else if (::fstat(fd, &now) == 0 && now.st_size >= static_cast<off_t>(done - whole) &&
                     ::ftruncate(fd, now.st_size - static_cast<off_t>(done - whole)) == 0)
                kept = whole;
            else
                kept = done;
            return error_of(e);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

boost::system::error_code AppendFile::truncate() noexcept {
    // With O_APPEND the next write then starts at byte 0.
    if (::ftruncate(static_cast<int>(handle_.get()), 0) != 0)
        return error_of(errno);
    return {};
}

} // namespace pacely::platform
