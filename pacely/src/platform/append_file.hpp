#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/files.hpp"

namespace pacely::platform {

// How many of `bytes` are whole lines: up to and with the last LF.
[[nodiscard]] inline std::size_t whole_lines(std::string_view bytes) noexcept {
    const std::size_t lf = bytes.rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
}

// A file that lines are added to at its end, made when missing; closed when destroyed. Other
// processes may read, rename, truncate or remove it meanwhile, as rotation and tailers do.
class AppendFile {
public:
    // Fails with the OS's error when it can't be opened or made.
    [[nodiscard]] static boost::system::result<AppendFile> open(const std::filesystem::path& path);

    // Writes every byte at the file's end. Fails with the OS's error; what a write took of the
    // bytes before it failed is cut back to the last whole line in it where the file can be cut,
    // so that it never ends in part of a line, and `kept` says how many bytes stayed.
    [[nodiscard]] boost::system::error_code append(std::string_view bytes,
                                                   std::size_t& kept) noexcept;

    // Cuts the open file to no bytes, as copy-and-truncate rotation does.
    [[nodiscard]] boost::system::error_code truncate() noexcept;

private:
    AppendFile(std::intptr_t handle, std::filesystem::path path) noexcept
        : handle_(handle), path_(std::move(path)) {}

    OwnedHandle handle_;
    std::filesystem::path path_;
};

} // namespace pacely::platform
