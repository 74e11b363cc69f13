#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

// What a library of recordings and its stand-ins need from the OS: a lock between processes, an
// atomic replace, the shims themselves and the search along PATH. library_platform_posix.cpp and
// library_platform_win32.cpp each implement this header.
namespace pacely::platform {

// An exclusive lock on a file, shared by every process that locks the same file; released when
// destroyed, or by the OS when the process ends.
class FileLock {
public:
    // Waits for the lock on `path`, creating the file when it is missing. Fails with the OS's
    // error when the file can't be opened or locked.
    [[nodiscard]] static boost::system::result<FileLock> acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) noexcept : handle_(handle) {}

    // A file descriptor or a HANDLE; -1 when released.
    std::intptr_t handle_ = -1;
};

// The file of the running program; fails with the OS's error.
[[nodiscard]] boost::system::result<std::filesystem::path> own_executable();

// The function `symbol` of the shared object `file`, loaded into this process for good: what it
// makes may outlive any owner of it. Fails with the loader's reason.
[[nodiscard]] boost::system::result<void*, std::string>
module_function(const std::filesystem::path& file, const char* symbol);

// The file name a shim for the command `name` takes: `name` itself, or `name`.exe on Windows.
[[nodiscard]] std::string program_file_name(std::string_view name);

// Makes `shim` start `program`: a symbolic link, or on Windows a hard link or else a copy. Fails
// with the OS's error; an existing `shim` is an error.
[[nodiscard]] boost::system::error_code make_shim(const std::filesystem::path& program,
                                                  const std::filesystem::path& shim);

// Whether starting `path` starts `program`: the same file, or on Windows a copy of it.
[[nodiscard]] bool starts_program(const std::filesystem::path& path,
                                  const std::filesystem::path& program);

// Whether `path` names a file that can be started.
[[nodiscard]] bool is_program(const std::filesystem::path& path);

// The folders of PATH in their order, empty entries left out.
[[nodiscard]] std::vector<std::filesystem::path> path_folders();

// An environment variable's value as UTF-8; none when it is not set.
[[nodiscard]] std::optional<std::string> environment_value(const char* name);

// Sets an environment variable of this process, which the commands it starts inherit. Fails with
// the OS's error.
[[nodiscard]] boost::system::error_code set_environment_value(const char* name,
                                                              const std::string& value);

// Runs `command` (its program's path first, then its arguments) with this process's streams and
// environment, in its place: on POSIX this process becomes it, and this returns only when it
// can't be started; on Windows it returns the program's exit status once it ends. Fails with the
// OS's error when the program can't be started.
[[nodiscard]] boost::system::result<int> run_in_place(std::span<const std::string> command);

// Whether this process's standard input is a pipe, a socket or a file, which a caller sends input
// through, rather than a terminal, a device such as the null device, or closed.
[[nodiscard]] bool stdin_carries_input();

// The shell a user of this platform types commands into.
enum class Shell { Posix, Cmd };
[[nodiscard]] Shell native_shell() noexcept;

} // namespace pacely::platform
