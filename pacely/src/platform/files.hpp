#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

// The few calls that differ between POSIX and Windows; platform_posix.cpp and platform_win32.cpp
// each implement this header.
namespace pacely::platform {

// Once, first thing in main: a closed standard descriptor is taken by one that can't be written
// (POSIX), writes to a closed pipe fail instead of killing the process, the standard streams take
// bytes unchanged and timers get the finest resolution on offer.
void prepare_process() noexcept;

// Ends the process with `status` once a run is over, without destroying what main still holds.
// Bytes written through write_all have reached the OS by then; C stdio is flushed first.
[[noreturn]] void end_process(int status) noexcept;

// Ends the process with `status` at once, from any thread, while another may still be blocked in
// a write: no exit handlers run and nothing is flushed, as if the process had been killed.
[[noreturn]] void end_process_now(int status) noexcept;

// Whether a task alone on its runtime's one thread keeps time best by sleeping that thread to
// each deadline: true on POSIX, where that is a single wait of the OS on the absolute deadline;
// false on Windows, whose tasks keep waiting through the runtime's timers.
[[nodiscard]] bool sleeps_alone_on_thread() noexcept;

// Sleeps the calling thread until `deadline` of the steady clock, or until wake_word_sleepers on
// `word` once it no longer holds `value`; at once when it doesn't hold it already. May return
// early, so the caller checks again. Linux: one futex wait on the absolute deadline.
void sleep_on_word(const std::atomic<std::uint32_t>& word, std::uint32_t value,
                   std::chrono::steady_clock::time_point deadline) noexcept;
// Wakes every thread in sleep_on_word on `word`, after the caller changed it.
void wake_word_sleepers(const std::atomic<std::uint32_t>& word) noexcept;

enum class StdStream { Out, Err };

// Whether standard output and standard error are one open file, as after `2>&1`; false when
// either can't be identified as a file.
[[nodiscard]] bool streams_share_file() noexcept;

// Writes every byte straight to the stream's descriptor or handle, going on after partial and
// interrupted writes and waiting while a non-blocking descriptor is full. Fails with the OS's
// error; some of the bytes may have been written then.
[[nodiscard]] boost::system::error_code write_all(StdStream stream,
                                                  std::string_view bytes) noexcept;
// The same for `parts` one after another, without joining them first.
[[nodiscard]] boost::system::error_code write_all(StdStream stream,
                                                  std::span<const std::string_view> parts) noexcept;

// Fills `bytes` from the OS's random source (getrandom(2), BCryptGenRandom). Throws
// std::system_error when the source fails.
void fill_random(std::span<std::byte> bytes);

// The machine's host name; empty when the OS gives none.
[[nodiscard]] std::string host_name();

// The id of this process.
[[nodiscard]] std::uint64_t process_id() noexcept;

// Bytes read from standard input into `buffer`, as many as are there once any are, waiting for
// them; 0 at its end (a closed pipe's too). Fails with the OS's error.
[[nodiscard]] boost::system::result<std::size_t> read_stdin(std::span<char> buffer) noexcept;

// Whether a read of standard input would return at once: bytes are waiting, or its end (or an
// error) is there; false for a console, whose lines can't be told apart from other events. Never
// waits, but call it only while no read of standard input is in flight: Windows holds the
// question up behind one.
[[nodiscard]] bool stdin_waiting() noexcept;

// A file descriptor or a HANDLE, closed when destroyed; -1 when it holds none.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(std::intptr_t handle) noexcept : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    [[nodiscard]] std::intptr_t get() const noexcept { return handle_; }
    // Closes the handle held, if any, and holds `handle` instead.
    void reset(std::intptr_t handle = -1) noexcept;
    // The handle, which the caller now owns; this one then holds none.
    [[nodiscard]] std::intptr_t release() noexcept { return std::exchange(handle_, -1); }

private:
    std::intptr_t handle_ = -1;
};

// A file open for reading; closed when destroyed.
class InputFile {
public:
    // Fails with the OS's error when the file can't be opened for reading. The open never waits,
    // not even for a FIFO's writer.
    [[nodiscard]] static boost::system::result<InputFile> open(const std::filesystem::path& path);

    // Bytes read into `buffer`, 0 at the end of the file; fails with the OS's error.
    [[nodiscard]] boost::system::result<std::size_t> read(std::span<char> buffer) noexcept;

    // Whether the open file is a regular file (a disk file on Windows); false when that can't be
    // told.
    [[nodiscard]] bool is_regular_file() const noexcept;

private:
    explicit InputFile(std::intptr_t handle) noexcept : handle_(handle) {}

    OwnedHandle handle_;
};

// A new file beside `path` that is to take its place: created open for writing under a name no
// file held, drawn from the OS's random source, and never through a symbolic link. Fails with the
// OS's error.
struct FreshFile {
    OwnedHandle handle;
    std::filesystem::path name;
};
[[nodiscard]] boost::system::result<FreshFile>
create_fresh_file(const std::filesystem::path& path) noexcept;

// Writes `bytes` as the whole of `path`: into a fresh file (create_fresh_file) that keeps the
// permissions of the file it replaces, then renamed into its place, so that a file already there
// is only replaced by a whole successor. A name that is there and not a regular file (a device, a
// FIFO) is written to as it is. Fails with the OS's error; the fresh file is then gone.
[[nodiscard]] boost::system::error_code replace_file(const std::filesystem::path& path,
                                                     std::string_view bytes) noexcept;

// Copies `from` as the whole of `to`: into a fresh file (create_fresh_file), then renamed into its
// place. Fails with the OS's error; the fresh file is then gone and `to` as it was.
[[nodiscard]] boost::system::error_code
copy_to_fresh_file(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Termination requests from outside: SIGTERM, SIGINT and SIGHUP, or on Windows Ctrl-C, Ctrl-Break
// and the console closing. While it lives none of them ends the process: the first calls
// `on_request` on `executor` with the exit status that is that request's default (128 + the
// signal's number; on Windows 0xC000013A for Ctrl-C, 1 otherwise) and the signal, numbered as on
// Linux, that end_by_signal ends the process with that way (INT for Ctrl-C, TERM for Ctrl-Break,
// HUP for the console closing); later ones do nothing. Throws boost::system::system_error when
// the OS refuses to hand them over.
class TermRequests {
public:
    TermRequests(boost::asio::any_io_executor executor,
                 std::function<void(int status, int signal)> on_request);
    TermRequests(const TermRequests&) = delete;
    TermRequests& operator=(const TermRequests&) = delete;
    ~TermRequests();

private:
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

// Raises the process's soft limit on open descriptors to `wanted`, or as far as the hard limit
// lets, never lowering it; the soft limit after. On Windows, where a process's handles have no
// such limit, `wanted`.
std::uint64_t raise_open_files(std::uint64_t wanted) noexcept;

// Ends the process as `signal` (numbered as on Linux) does by its default action, leaving no core
// file; on Windows with the status Windows gives such an end (0xC0000005 for SEGV, 3 for ABRT,
// 0xC000013A for INT, 1 otherwise). Never returns.
[[noreturn]] void end_by_signal(int signal) noexcept;

} // namespace pacely::platform
