#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/files.hpp"
#include "platform/process.hpp"

// What `pacely record --pty` needs from the OS: a command that sees a terminal, and this
// process's own terminal. pty_platform_posix.cpp and pty_platform_win32.cpp each implement it.
namespace pacely::platform {

// A terminal window's size in character cells.
struct TerminalSize {
    int cols = 80;
    int rows = 24;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size of this process's terminal (standard input's, output's or error's, the first that is
// one); none when none of them is a terminal.
[[nodiscard]] std::optional<TerminalSize> own_terminal_size() noexcept;

// Whether this process's stream is a terminal (a console on Windows).
[[nodiscard]] bool is_terminal(StdStream stream) noexcept;

// This process's standard input put in raw mode, when it is a terminal, until destroyed or
// restore(); the terminal is also restored when a signal that ends the process by default
// arrives while it is raw.
class RawInput {
public:
    RawInput() noexcept;
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;
    ~RawInput() { restore(); }
    void restore() noexcept;
    [[nodiscard]] bool active() const noexcept { return active_; }

private:
    bool active_ = false;
    // The console's input mode before (Windows).
    std::uint32_t saved_mode_ = 0;
};

// The controlling terminal (/dev/tty; CONIN$ on Windows), open for reading the caller's keys as
// typed, with neither echo nor line editing, until restore() or the end of the process,
// whichever way it ends but SIGKILL; Ctrl-C still interrupts.
class TerminalInput {
public:
    // Fails with the OS's error when the process has no controlling terminal.
    [[nodiscard]] static boost::system::result<std::shared_ptr<TerminalInput>> open();

    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;
    ~TerminalInput();

    // Bytes read into `buffer` once some are there, 0 at the terminal's end of file; fails with
    // the OS's error.
    [[nodiscard]] boost::system::result<std::size_t> read(std::span<char> buffer) noexcept;

    // Puts the terminal's echo back as it was; closing it comes later, with the last reader.
    void restore() noexcept;

private:
    explicit TerminalInput(std::intptr_t handle) noexcept : handle_(handle) {}
    OwnedHandle handle_;
};

// Puts back every terminal mode this process changed; safe in a signal handler and at any exit.
void restore_terminal_modes() noexcept;

// A command that runs in a session of its own whose terminal is a pseudo-terminal: on POSIX its
// standard input and output on one and its standard error on a second of the same size; on
// Windows one pseudoconsole for all three, so standard error reads as part of standard output.
class PtyProcess {
public:
    // What the recording's header calls this kind of terminal: "pty" or "conpty".
    static const std::string_view kind;
    // Whether standard error is recorded apart from standard output.
    static const bool streams_apart;

    // Starts `command` (looked up on PATH when it holds no directory part) on terminals of
    // `size`. Fails with the OS's error when it can't be started; with
    // errc::no_such_device when no pseudo-terminal can be had.
    [[nodiscard]] static boost::system::result<PtyProcess>
    start(std::span<const std::string> command, TerminalSize size);

    PtyProcess(PtyProcess&& other) noexcept;
    PtyProcess& operator=(PtyProcess&&) = delete;
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;
    ~PtyProcess();

    // As ChildProcess::read: bytes the command wrote to the stream's terminal, 0 once no process
    // holds it any more, once it was closed, or after stop_reading() once what it held then is
    // read. On Windows standard error always reads 0.
    [[nodiscard]] boost::system::result<std::size_t> read(StdStream stream,
                                                          std::span<char> buffer) noexcept;
    // Stops reading the stream and closes this end of it.
    void close(StdStream stream) noexcept;
    // As ChildProcess::stop_reading.
    void stop_reading() noexcept;

    // Types `bytes` on the command's terminal, waiting while it takes no more; fails with the
    // OS's error.
    [[nodiscard]] boost::system::error_code type_keys(std::string_view bytes) noexcept;
    // The end of the keys: the terminal's end-of-file character when it reads lines, else
    // nothing.
    void end_keys() noexcept;

    // Gives every terminal of the command the new size.
    void resize(TerminalSize size) noexcept;

    // Waits for the command to end. SIGINT, SIGTERM and SIGHUP reaching this process meanwhile
    // go to the command's process group; on POSIX a change of this process's terminal size
    // calls `on_resize` with the new size.
    [[nodiscard]] CommandEnd wait(const std::function<void(TerminalSize)>& on_resize) noexcept;

private:
    PtyProcess() = default;

    std::intptr_t process_ = -1;
    // The terminals' controlling ends (POSIX), or the pseudoconsole's pipes (Windows).
    std::intptr_t out_ = -1;
    std::intptr_t err_ = -1;
    std::intptr_t in_ = -1;
    // The pseudoconsole (Windows).
    std::intptr_t console_ = -1;
    std::intptr_t stop_[2] = {-1, -1};
    std::int64_t left_[2] = {-1, -1};
    // Set by stop_reading(), which reads then look for at once.
    std::atomic<bool> stopping_{false};
};

} // namespace pacely::platform
