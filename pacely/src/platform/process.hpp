#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/files.hpp"

// What `pacely record` needs from the OS beyond platform.hpp: a command started with its two
// output streams on pipes, and the recording file. record_platform_posix.cpp and
// record_platform_win32.cpp each implement this header.
namespace pacely::platform {

// Where a recording goes, opened so that nothing is removed or cut unless a new recording takes
// its place: a name that exists and is not a regular file (a device, a FIFO) is written to as it
// is; any other gets a new file beside it, which commit() renames into its place. Closed when
// destroyed.
class OutputFile {
public:
    // Opens the place for a recording at `path`, which names no symbolic link (pass the file a
    // link leads to). Fails with the OS's error when it can't be opened or the new file created.
    [[nodiscard]] static boost::system::result<OutputFile> open(const std::filesystem::path& path);

    OutputFile(OutputFile&&) noexcept = default;
    OutputFile& operator=(OutputFile&&) = delete;

    // Writes every byte, in one call to the OS unless it takes fewer. Fails with the OS's error,
    // a new file then cut back to what it held before, so that it never ends in part of a write.
    [[nodiscard]] boost::system::error_code write_all(std::string_view bytes) noexcept;

    // Puts the new file in the place of the one it replaces (nothing to do for one written as it
    // is). Fails with the OS's error; the new file then stays under its own name, fresh_name().
    [[nodiscard]] boost::system::error_code commit() noexcept;

    // Closes the file and removes the new one, which has replaced nothing yet.
    void discard() noexcept;

    // The name of the new file while it waits for commit(); empty for a file written as it is.
    [[nodiscard]] const std::filesystem::path& fresh_name() const noexcept { return fresh_; }

    void close() noexcept { handle_.reset(); }

private:
    OutputFile(std::intptr_t handle, std::filesystem::path target,
               std::filesystem::path fresh) noexcept
        : handle_(handle), target_(std::move(target)), fresh_(std::move(fresh)) {}

    OwnedHandle handle_;
    // Bytes written to a new file so far.
    std::uint64_t size_ = 0;
    std::filesystem::path target_;
    // The new file's name until commit() or discard(); empty for a file written as it is.
    std::filesystem::path fresh_;
};

// How a command ended.
struct CommandEnd {
    // The status a POSIX shell gives it: its exit status, or 128 + N when signal N ended it.
    int status = 0;
    // The signal that ended it, numbered as on Linux; none when it exited.
    std::optional<int> signal;
};

// The writing end of a pipe that is a command's standard input; closed when destroyed, which the
// command reads as the end of its input.
class InputPipe {
public:
    // Writes every byte, waiting while the pipe is full. Fails with the OS's error, e.g. once
    // the command has closed its end.
    [[nodiscard]] boost::system::error_code write_all(std::string_view bytes) noexcept;
    void close() noexcept { handle_.reset(); }

private:
    friend class ChildProcess;
    OwnedHandle handle_;
};

// A command running with its standard output and standard error on two pipes of their own and
// standard input and the environment inherited. On POSIX it runs in a process group of its own,
// which takes the terminal when pacely has it; between start() and wait()'s return, SIGINT,
// SIGTERM and SIGHUP reaching this process go to that whole group instead. On Windows the
// console's events reach every process of the command already, and no longer end this process.
class ChildProcess {
public:
    // Starts `command` (its name first, looked up on PATH when it holds no directory part).
    // Fails with the OS's error when it can't be started.
    // With `input`, the command's standard input is a pipe of its own instead, whose writing end
    // lands in *input.
    [[nodiscard]] static boost::system::result<ChildProcess>
    start(std::span<const std::string> command, InputPipe* input = nullptr);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Bytes of the command's stream read into `buffer` as soon as some are there, 0 once every
    // writer has closed it, once it was closed, or after stop_reading() once what was there by
    // then has been read; fails with the OS's error. One thread per stream may read at a time.
    [[nodiscard]] boost::system::result<std::size_t> read(StdStream stream,
                                                          std::span<char> buffer) noexcept;

    // Closes this end of the stream, so that the command's next write to it meets a closed pipe.
    // Only the thread that reads the stream may call it.
    void close(StdStream stream) noexcept;

    // Makes read() end both streams once it has read what they hold now, though a process that
    // outlived the command may still hold them open. Any thread may call it.
    void stop_reading() noexcept;

    // Waits for the command to end, passing signals on meanwhile.
    [[nodiscard]] CommandEnd wait() noexcept;

private:
    ChildProcess() = default;

    // A process id or HANDLE, and the reading ends of the two pipes; -1 when absent.
    std::intptr_t process_ = -1;
    std::intptr_t out_ = -1;
    std::intptr_t err_ = -1;
    // POSIX: the two ends of a pipe that stop_reading() writes to. Windows: an event it sets,
    // and one event per stream for its overlapped reads.
    std::intptr_t stop_[2] = {-1, -1};
    std::intptr_t read_events_[2] = {-1, -1};
    // Bytes each stream may still give after stop_reading(); -1 until it has seen the stop.
    std::int64_t left_[2] = {-1, -1};
    // Whether the command took the terminal from this process, which takes it back.
    bool took_terminal_ = false;
};

// Whether a write to one of this process's streams failed because its reader has gone: EPIPE,
// or on Windows a pipe being closed.
[[nodiscard]] bool reader_gone(const boost::system::error_code& e) noexcept;

} // namespace pacely::platform
