#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/files.hpp"

namespace pacely::platform {

// A file that lines are added to at its end, made when missing; closed when destroyed. Other
// processes may read, rename, truncate or remove it meanwhile, as rotation and tailers do.
class AppendFile {
public:
    // Fails with the OS's error when it can't be opened or made.
    [[nodiscard]] static boost::system::result<AppendFile> open(const std::filesystem::path& path);

    // Writes every byte at the file's end. Fails with the OS's error; what a write took of the
    // bytes before it failed is cut off again where the file can be cut, so that it never ends
    // in part of them.
    [[nodiscard]] boost::system::error_code append(std::string_view bytes) noexcept;

    // Cuts the open file to no bytes, as copy-and-truncate rotation does.
    [[nodiscard]] boost::system::error_code truncate() noexcept;

private:
    AppendFile(std::intptr_t handle, std::filesystem::path path) noexcept
        : handle_(handle), path_(std::move(path)) {}

    OwnedHandle handle_;
    std::filesystem::path path_;
};

} // namespace pacely::platform
