#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/platform.hpp"

// What `pacely record` needs from the OS beyond platform.hpp: a command started with its two
// output streams on pipes, and the recording file. record_platform_posix.cpp and
// record_platform_win32.cpp each implement this header.
namespace pacely::platform {

// A file created (or emptied) for writing; closed when destroyed.
class OutputFile {
public:
    // Fails with the OS's error when the file can't be created or opened for writing.
    [[nodiscard]] static boost::system::result<OutputFile>
    create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    // Writes every byte, in one call to the OS unless it takes fewer. Fails with the OS's error.
    [[nodiscard]] boost::system::error_code write_all(std::string_view bytes) noexcept;

    void close() noexcept;

private:
    explicit OutputFile(std::intptr_t handle) noexcept : handle_(handle) {}

    // A file descriptor or a HANDLE; -1 when closed.
    std::intptr_t handle_ = -1;
};

// The writing end of a pipe that is a command's standard input; closed when destroyed, which the
// command reads as the end of its input.
class InputPipe {
public:
    InputPipe() = default;
    InputPipe(InputPipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    InputPipe& operator=(InputPipe&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
    ~InputPipe() { close(); }

    // Writes every byte, waiting while the pipe is full. Fails with the OS's error, e.g. once
    // the command has closed its end.
    [[nodiscard]] boost::system::error_code write_all(std::string_view bytes) noexcept;
    void close() noexcept;

private:
    friend class ChildProcess;
    // A file descriptor or a HANDLE; -1 when closed.
    std::intptr_t handle_ = -1;
};

// A command running with its standard output and standard error on two pipes of their own and
// standard input and the environment inherited. Between start() and wait(), SIGINT and SIGTERM
// reaching this process go to the command instead (Ctrl-C and Ctrl-Break on Windows reach it
// through the console and no longer end this process).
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
    // writer has closed it; fails with the OS's error. One thread per stream may read at a time.
    [[nodiscard]] boost::system::result<std::size_t> read(StdStream stream,
                                                          std::span<char> buffer) noexcept;

    // Waits for the command to end, passing signals on meanwhile. Its exit status, or 128 plus
    // the signal's number when a signal ended it.
    [[nodiscard]] int wait() noexcept;

private:
    ChildProcess() = default;

    // A process id or HANDLE, and the reading ends of the two pipes; -1 when absent.
    std::intptr_t process_ = -1;
    std::intptr_t out_ = -1;
    std::intptr_t err_ = -1;
};

} // namespace pacely::platform
