#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/system/result.hpp>

// What the POSIX twins that read a command's output share; only _posix files include this.
namespace pacely::platform {

// Bytes of `fd` into `buffer`, waiting for them or for `stop_fd` to become readable. `left` is
// below 0 until then; at the stop it takes what `fd` holds, and from there on only those bytes are
// read, without waiting; 0 once they are gone or at the end. For a terminal, EIO (its last other
// end closed) is the end too, and EAGAIN nothing yet. Fails with the OS's error.
[[nodiscard]] boost::system::result<std::size_t> read_until_stopped(int fd, int stop_fd,
                                                                    std::int64_t& left,
                                                                    std::span<char> buffer,
                                                                    bool terminal) noexcept;

} // namespace pacely::platform
