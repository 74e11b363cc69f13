/*
 * Runs a command on a Windows pseudoconsole and switches the modes of this process's own console.
 * PtyProcess::start() makes two pipes, gives the pseudoconsole one end of each, and attaches the
 * command to it through a process attribute; keys are then written to one pipe and output is read
 * from the other. The output pipe outlives the command, so read() polls it beside an event that
 * stop_reading() sets. start() also installs a control handler, which wait() takes out again.
 * TerminalInput shares its saved mode and handle with restore_terminal_modes(), and an atomic swap
 * decides which of them restores.
 */
#include "platform/terminal.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include <windows.h>

#include "platform/process_win32.hpp"
#include "platform/signals.hpp"

namespace pacely::platform {

const std::string_view PtyProcess::kind = "conpty";
const bool PtyProcess::streams_apart = false;

namespace {

// The pseudoconsole's calls, looked up at run time: a system without them (before Windows 10
// 1809, or Wine without one) must still start, and say so.
// This SDK declares them, HPCON and the attribute only for newer targets than the build's.
using Console = void*;
using CreateConsole = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, Console*);
using ResizeConsole = HRESULT(WINAPI*)(Console, COORD);
using CloseConsole = void(WINAPI*)(Console);
// The flags say that the attribute is not a thread's, is an input, and does not add to an earlier
// value.
constexpr DWORD_PTR pseudoconsole_attribute = ProcThreadAttributeValue(22, FALSE, TRUE, FALSE);

// Gives null for a name the module lacks, which callers test for. The casts check nothing, so
// `Call` must match the function's real signature and calling convention.
template <class Call> Call look_up(HMODULE module, const char* name) noexcept {
    // Through void*: a FARPROC is no function type of its own.
    return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A member stays null where the system lacks the call: start() needs create and close, while
// resize() does nothing without its own.
struct ConsoleCalls {
    CreateConsole create = nullptr;
    ResizeConsole resize = nullptr;
    CloseConsole close = nullptr;
};

// Looked up at the first use and kept; the static's initialization is safe between threads.
// kernel32 stays loaded for the life of the process, so the pointers stay valid and the handle
// needs no release.
const ConsoleCalls& console_calls() noexcept {
    static const ConsoleCalls calls = [] {
        ConsoleCalls c;
        if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
            c.create = look_up<CreateConsole>(kernel, "CreatePseudoConsole");
            c.resize = look_up<ResizeConsole>(kernel, "ResizePseudoConsole");
            c.close = look_up<CloseConsole>(kernel, "ClosePseudoConsole");
        }
        return c;
    }();
    return calls;
}

// Columns are X and rows are Y: 80 by 24 becomes {80, 24}. Both must fit a SHORT, at most 32767.
COORD coord_of(TerminalSize size) noexcept {
    return COORD{static_cast<SHORT>(size.cols), static_cast<SHORT>(size.rows)};
}

// The console's Ctrl-C and Ctrl-Break reach the command through its own console already.
BOOL WINAPI keep_running(DWORD event) noexcept {
    // TRUE ends the handling there, so this process lives on to record how the command reacts.
    // Other events, such as the closing of the window, go on to the next handler.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The console input's mode before TerminalInput turned its echo off; its handle, or none.
DWORD tty_mode = 0;
// Atomic because whoever swaps the handle out does the restoring, perhaps on another thread:
// Windows runs console control handlers on a thread of their own.
std::atomic<HANDLE> tty_handle{nullptr};

} // namespace

void restore_terminal_modes() noexcept {
    // Takes and clears the handle in one step, so a later call, or TerminalInput::restore(), finds
    // nothing left to do.
    if (const HANDLE h = tty_handle.exchange(nullptr))
        (void)::SetConsoleMode(h, tty_mode);
}

boost::system::result<std::shared_ptr<TerminalInput>> TerminalInput::open() {
    // CONIN$ is the console's input even when standard input is redirected.
    const HANDLE h =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    // Owned from here. If a step below fails, the destructor's restore() finds that tty_handle is
    // not this handle and leaves the mode alone.
    std::shared_ptr<TerminalInput> input(new TerminalInput(as_int(h)));
    DWORD mode = 0;
    if (!::GetConsoleMode(h, &mode))
        return last_error();
    // Written before the handle is published below, so whoever takes the handle also finds its
    // mode.
    tty_mode = mode;
    // Echo works only together with line input, so both are turned off. Processed input stays as
    // it was, which lets Ctrl-C interrupt.
    if (!::SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT)))
        return last_error();
    tty_handle = h;
    return input;
}

TerminalInput::~TerminalInput() {
    restore();
}

boost::system::result<std::size_t> TerminalInput::read(std::span<char> buffer) noexcept {
    DWORD got = 0;
    // Asks for at most 65536 bytes, so the size fits a DWORD: a buffer of 100000 is filled in more
    // than one call.
    if (!::ReadFile(as_handle(handle_.get()), buffer.data(),
                    static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 16)), &got,
                    nullptr))
        return last_error();
    return std::size_t{got};
}

void TerminalInput::restore() noexcept {
    HANDLE mine = as_handle(handle_.get());
    // Succeeds only while the published handle is this object's, so a second call, or one after
    // restore_terminal_modes(), changes nothing.
    if (tty_handle.compare_exchange_strong(mine, nullptr))
        (void)::SetConsoleMode(as_handle(handle_.get()), tty_mode);
}

bool is_terminal(StdStream stream) noexcept {
    // The mode itself is not used: the call succeeds for a console handle and fails for a file or
    // a pipe.
    DWORD mode = 0;
    return ::GetConsoleMode(
               ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
               &mode) != 0;
}

std::optional<TerminalSize> own_terminal_size() noexcept {
    // The size belongs to a screen buffer, so only output handles can tell it.
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (::GetConsoleScreenBufferInfo(::GetStdHandle(which), &info) != 0) {
            // The window's edges are inclusive and describe the visible part, not the scroll-back:
            // Left 0 and Right 119 give 120 columns, Top 100 and Bottom 129 give 30 rows.
            const int cols = info.srWindow.Right - info.srWindow.Left + 1;
            const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
            if (cols > 0 && rows > 0)
                return TerminalSize{cols, rows};
        }
    }
    return std::nullopt;
}

RawInput::RawInput() noexcept {
    // Console input as keys, with the virtual terminal's sequences, neither echoed nor edited.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Fails when standard input is redirected; active_ then stays false and restore() changes
    // nothing.
    if (!::GetConsoleMode(in, &mode))
        return;
    saved_mode_ = mode;
    // Without processed input, Ctrl-C arrives as byte 3 instead of raising a control event.
    const DWORD raw = (mode & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) |
                      ENABLE_VIRTUAL_TERMINAL_INPUT;
    active_ = ::SetConsoleMode(in, raw) != 0;
}

void RawInput::restore() noexcept {
    if (!active_)
        return;
    active_ = false;
    (void)::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_mode_);
}

boost::system::result<PtyProcess> PtyProcess::start(std::span<const std::string> command,
                                                    TerminalSize size) {
    const ConsoleCalls& calls = console_calls();
    // Checked before anything is created, so there is nothing to undo.
    if (calls.create == nullptr || calls.close == nullptr)
        return make_error_code(boost::system::errc::no_such_device);
    std::wstring program;
    std::wstring line;
    if (!program_and_line(command, program, line))
        return error_of(ERROR_FILE_NOT_FOUND);

    PtyProcess child;
    // The console's two ends stay outside `child`, so each failure before they are closed below
    // has to close those made so far; `child` closes the rest.
    HANDLE console_in = nullptr;
    HANDLE keys = nullptr;
    HANDLE output = nullptr;
    HANDLE console_out = nullptr;
    if (!::CreatePipe(&console_in, &keys, nullptr, 0))
        return last_error();
    child.in_ = as_int(keys);
    if (!::CreatePipe(&output, &console_out, nullptr, 0)) {
        // Saved first, as CloseHandle may change the last error.
        const auto e = last_error();
        ::CloseHandle(console_in);
        return e;
    }
    child.out_ = as_int(output);
    // A manual-reset event, not set yet: once stop_reading() sets it, it stays set, so each later
    // read() sees the stop too.
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        const auto e = last_error();
        ::CloseHandle(console_in);
        ::CloseHandle(console_out);
        return e;
    }
    child.stop_[0] = as_int(stop);
    Console console = nullptr;
    // The console reads keys from one pipe and writes its output to the other.
    const HRESULT made = calls.create(coord_of(size), console_in, console_out, 0, &console);
    // The console holds its own copies.
    ::CloseHandle(console_in);
    ::CloseHandle(console_out);
    if (FAILED(made))
        return make_error_code(boost::system::errc::no_such_device);
    child.console_ = as_int(console);

    // The first call is expected to fail: it only tells how many bytes the list needs.
    SIZE_T attributes_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<char> attributes_buffer(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
        return last_error();
    // This attribute takes the console handle itself as its value, not a pointer to it.
    if (!::UpdateProcThreadAttribute(attributes, 0, pseudoconsole_attribute, console,
                                     sizeof console, nullptr, nullptr)) {
        const auto e = last_error();
        ::DeleteProcThreadAttributeList(attributes);
        return e;
    }
    STARTUPINFOEXW startup{};
    // The size of the extended structure: EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW read
    // the attribute list behind the plain part.
    startup.StartupInfo.cb = sizeof startup;
    // No handles of this process's: the pseudoconsole is all three streams.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;
    // The control handler goes in before the command starts, so that an early Ctrl-C does not end
    // this process; a failed start takes it out again.
    PROCESS_INFORMATION info{};
    ::SetConsoleCtrlHandler(keep_running, TRUE);
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                          EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                          &startup.StartupInfo, &info);
    // Read before the calls below can change it; it means something only when the start failed.
    const auto e = last_error();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) {
        ::SetConsoleCtrlHandler(keep_running, FALSE);
        return e;
    }
    ::CloseHandle(info.hThread);
    // The process handle is kept for wait(); the thread's is not needed.
    child.process_ = as_int(info.hProcess);
    return child;
}

// The console has to move along with its pipes: left in `other`, it would be closed under the
// running command.
PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), in_(std::exchange(other.in_, -1)),
      console_(std::exchange(other.console_, -1)), stopping_(other.stopping_.load()) {
    for (int i = 0; i < 2; ++i) {
        stop_[i] = std::exchange(other.stop_[i], -1);
        left_[i] = other.left_[i];
    }
}

// err_ is left out because start() opens nothing for it here.
PtyProcess::~PtyProcess() {
    // Closing the console ends what still runs on it; its output pipe is read no more.
    if (console_ != -1)
        console_calls().close(reinterpret_cast<Console>(console_));
    close_handle(out_);
    close_handle(in_);
    close_handle(stop_[0]);
    close_handle(process_);
}

boost::system::result<std::size_t> PtyProcess::read(StdStream stream,
                                                    std::span<char> buffer) noexcept {
    if (stream != StdStream::Out || out_ == -1)
        return std::size_t{0};
    const HANDLE pipe = as_handle(out_);
    // ReadFile on an empty pipe would block where the stop event cannot reach it. So the loop
    // peeks, and waits on the event for 10 ms at a time while nothing is held.
    for (;;) {
        DWORD held = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr)) {
            const DWORD e = ::GetLastError();
            // The writing end is closed and the pipe is empty: the end of the output, not a
            // failure.
            if (e == ERROR_BROKEN_PIPE)
                return std::size_t{0};
            return error_of(e);
        }
        if (held == 0) {
            // The console keeps its end open after the command: a stop ends the stream.
            if (::WaitForSingleObject(as_handle(stop_[0]), 10) == WAIT_OBJECT_0) {
                // Looks once more after the stop, so that bytes written since the first peek are
                // still read; the stream ends when none are held.
                if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) || held == 0)
                    return std::size_t{0};
            } else {
                continue;
            }
        }
        DWORD got = 0;
        // Asks for no more than is held, so ReadFile returns at once: with 300 bytes held and room
        // for 4096, it asks for 300.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), held));
        if (!::ReadFile(pipe, buffer.data(), size, &got, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_BROKEN_PIPE)
                return std::size_t{0};
            return error_of(e);
        }
        return std::size_t{got};
    }
}

void PtyProcess::close(StdStream stream) noexcept {
    if (stream == StdStream::Out)
        close_handle(out_);
}

void PtyProcess::stop_reading() noexcept {
    ::SetEvent(as_handle(stop_[0]));
}

boost::system::error_code PtyProcess::type_keys(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        DWORD written = 0;
        // Capped at 2^30 so that the length fits a DWORD; the loop sends the rest.
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (!::WriteFile(as_handle(in_), bytes.data(), size, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

void PtyProcess::end_keys() noexcept {
    // A console reads Ctrl-Z and Enter as the end of its input.
    (void)type_keys("\x1a\r");
}

void PtyProcess::resize(TerminalSize size) noexcept {
    // The local `resize` hides the method, so the call below goes to the system's function and not
    // back here.
    if (const auto resize = console_calls().resize; resize != nullptr && console_ != -1)
        (void)resize(reinterpret_cast<Console>(console_), coord_of(size));
}

// The callback has no name because it is not called here.
CommandEnd PtyProcess::wait(const std::function<void(TerminalSize)>&) noexcept {
    const HANDLE h = as_handle(process_);
    ::WaitForSingleObject(h, INFINITE);
    // Fetched while the handle is still open; it is closed below.
    DWORD code = 0;
    ::GetExitCodeProcess(h, &code);
    ::SetConsoleCtrlHandler(keep_running, FALSE);
    close_handle(process_);
    // The status of an access violation, reported as on POSIX: 139 and signal 11.
    if (code == 0xC0000005U)
        return {128 + signal_segv, signal_segv};
    // The status of a process that Ctrl-C ended: 130 and signal 2.
    if (code == 0xC000013AU)
        return {128 + signal_int, signal_int};
    // Keeps the low byte, as a POSIX exit status does: 259 gives 3, and -1 gives 255.
    return {static_cast<int>(code & 0xFFU), std::nullopt};
}

} // namespace pacely::platform
