#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bcrypt.h>
#include <timeapi.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "platform/signals.hpp"
#include "platform/terminal.hpp"

// Without it Boost words Windows' errors in the ANSI code page, and every text of ours is UTF-8.
#ifndef BOOST_SYSTEM_USE_UTF8
#error "BOOST_SYSTEM_USE_UTF8 must be defined for every translation unit of a Windows build"
#endif

namespace pacely::platform {
namespace {

// Set once before any other thread exists, read only afterwards.
bool out_is_console = false;
bool err_is_console = false;

boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

boost::system::error_code error_of(DWORD code) noexcept {
    return {static_cast<int>(code), boost::system::system_category()};
}

HANDLE as_handle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h);
}

bool is_console(DWORD which) noexcept {
    const HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(h, &mode) != 0;
}

void binary_mode(std::FILE* stream) noexcept {
    // A process started without the stream has no descriptor for it.
    if (const int fd = ::_fileno(stream); fd >= 0)
        ::_setmode(fd, _O_BINARY);
}

void end_timer_period() noexcept {
    ::timeEndPeriod(1);
}

// At most this many bytes or UTF-16 units per call; larger writes to a console can fail.
constexpr std::size_t max_chunk = 1U << 16;

boost::system::error_code write_file(HANDLE h, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), max_chunk));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return last_error();
        if (written == 0)
            return error_of(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

// A console shows bytes in its own code page, which is seldom UTF-8; as UTF-16 every
// character shows as it is.
boost::system::error_code write_console(HANDLE h, std::string_view bytes) {
    if (bytes.empty())
        return {};
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    if (units <= 0)
        return last_error();
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), units);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        auto chunk = static_cast<DWORD>(std::min(rest.size(), max_chunk));
        // A surrogate pair stays whole within one call.
        if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1]))
            --chunk;
        DWORD written = 0;
        if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr))
            return last_error();
        if (written == 0)
            return error_of(ERROR_WRITE_FAULT);
        rest.remove_prefix(written);
    }
    return {};
}

bool usable(HANDLE h) noexcept {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The volume and file id name a file, and under Wine a pipe too: there the standard handles of a
// process started with 2>&1 are two objects for one pipe.
bool same_file_id(HANDLE a, HANDLE b) noexcept {
    FILE_ID_INFO x{};
    FILE_ID_INFO y{};
    return ::GetFileInformationByHandleEx(a, FileIdInfo, &x, sizeof x) &&
           ::GetFileInformationByHandleEx(b, FileIdInfo, &y, sizeof y) &&
           x.VolumeSerialNumber == y.VolumeSerialNumber &&
           std::memcmp(x.FileId.Identifier, y.FileId.Identifier, sizeof x.FileId.Identifier) == 0;
}

// Windows 10 and Wine tell whether two handles are one object, pipes and consoles too; older
// Windows lacks the call.
bool same_object(HANDLE a, HANDLE b) noexcept {
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    const HMODULE base = ::GetModuleHandleW(L"kernelbase.dll");
    if (base == nullptr)
        return false;
    const FARPROC found = ::GetProcAddress(base, "CompareObjectHandles");
    if (found == nullptr)
        return false;
    const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void (*)()>(found));
    return compare(a, b) != 0;
}

} // namespace

void prepare_process() noexcept {
    // Text mode would turn an LF written through the C runtime into CR LF.
    binary_mode(stdout);
    binary_mode(stderr);
    out_is_console = is_console(STD_OUTPUT_HANDLE);
    err_is_console = is_console(STD_ERROR_HANDLE);
    // A path on an empty removable drive fails the check instead of asking for a disk.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS);
    // The default tick of about 15.6 ms would stretch every short pause to that length.
    if (::timeBeginPeriod(1) == TIMERR_NOERROR)
        std::atexit(end_timer_period);
}

void end_process(int status) noexcept {
    std::fflush(nullptr);
    // Terminating runs no exit handler that could.
    restore_terminal_modes();
    // Under Wine a thread that ended just before the exit (the runtime's timer thread, joined
    // when the runtime goes) can leave the Unix loader lock taken for good; the exit handlers
    // of the Unix side then wait on it until the wineserver kills the process, and its status
    // is lost. Terminating runs none of them. The system ends the timer period with the process.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::exit(status);
}

void end_process_now(int status) noexcept {
    restore_terminal_modes();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

bool sleeps_alone_on_thread() noexcept {
    // Tasks keep the runtime's own timed waits here.
    return false;
}

void sleep_on_word(const std::atomic<std::uint32_t>& word, std::uint32_t value,
                   std::chrono::steady_clock::time_point deadline) noexcept {
    // Replays here wait through the runtime's timers; short naps keep a change of the word
    // within a millisecond for any other caller.
    if (word.load() == value)
        std::this_thread::sleep_until(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
}

void wake_word_sleepers(const std::atomic<std::uint32_t>& /*word*/) noexcept {}

bool streams_share_file() noexcept {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!usable(out) || !usable(err))
        return false;
    return out == err || same_object(out, err) || same_file_id(out, err);
}

boost::system::error_code write_all(StdStream stream, std::string_view bytes) noexcept {
    const bool out = stream == StdStream::Out;
    const HANDLE h = ::GetStdHandle(out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    if (h == nullptr)
        return error_of(ERROR_INVALID_HANDLE);
    if (out ? out_is_console : err_is_console) {
        try {
            return write_console(h, bytes);
        } catch (const std::bad_alloc&) {
            return error_of(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    return write_file(h, bytes);
}

boost::system::error_code write_all(StdStream stream,
                                    std::span<const std::string_view> parts) noexcept {
    // Handles have no gathered write outside overlapped I/O; the caller's lock keeps the parts
    // together.
    for (const std::string_view part : parts) {
        if (auto ec = write_all(stream, part))
            return ec;
    }
    return {};
}

std::string host_name() {
    std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (GetComputerNameA(name.data(), &size) == 0)
        return {};
    return std::string(name.data(), size);
}

std::uint64_t process_id() noexcept {
    return GetCurrentProcessId();
}

void fill_random(std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), ULONG_MAX);
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                              static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            throw std::system_error(static_cast<int>(status), std::system_category(),
                                    "BCryptGenRandom");
        bytes = bytes.subspan(chunk);
    }
}

boost::system::result<InputFile> InputFile::open(const std::filesystem::path& path) {
    // Sharing everything lets other programs go on writing or renaming the file meanwhile.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    return InputFile(reinterpret_cast<std::intptr_t>(h));
}

void OwnedHandle::reset(std::intptr_t handle) noexcept {
    if (handle_ != -1)
        ::CloseHandle(as_handle(handle_));
    handle_ = handle;
}

boost::system::result<std::size_t> InputFile::read(std::span<char> buffer) noexcept {
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), std::size_t{0x40000000}));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_.get()), buffer.data(), wanted, &got, nullptr)) {
        // A pipe whose writer has gone is at its end, not broken.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return std::size_t{0};
        return last_error();
    }
    return static_cast<std::size_t>(got);
}

boost::system::result<FreshFile> create_fresh_file(const std::filesystem::path& path) noexcept {
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    for (int attempt = 0;; ++attempt) {
        std::array<unsigned char, 8> drawn{};
        try {
            fill_random(std::as_writable_bytes(std::span(drawn)));
        } catch (const std::system_error& e) {
            return boost::system::error_code(e.code().value(), boost::system::system_category());
        }
        // Appended piece by piece: GCC 12 warns falsely on `"." + string` here.
        std::wstring name(L".");
        name += path.filename().wstring();
        name += L".pacely-";
        for (const unsigned char b : drawn) {
            name += digits[b >> 4];
            name += digits[b & 15];
        }
        std::filesystem::path fresh = path;
        fresh.replace_filename(name);
        // CREATE_NEW fails on any name that is there, a link's too. Shared for deletion, so that
        // it can be renamed while open.
        const HANDLE h =
            ::CreateFileW(fresh.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return FreshFile{OwnedHandle(reinterpret_cast<std::intptr_t>(h)), std::move(fresh)};
        const DWORD e = ::GetLastError();
        if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || attempt == 9)
            return error_of(e);
    }
}

boost::system::error_code replace_file(const std::filesystem::path& path,
                                       std::string_view bytes) noexcept {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        h != INVALID_HANDLE_VALUE) {
        const OwnedHandle held(reinterpret_cast<std::intptr_t>(h));
        // A device such as NUL or a pipe is written to as it is.
        if (::GetFileType(h) != FILE_TYPE_DISK)
            return write_file(h, bytes);
    } else if (const DWORD e = ::GetLastError();
               e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
        return error_of(e);
    }
    auto fresh = create_fresh_file(path);
    if (!fresh)
        return fresh.error();
    auto ec = write_file(as_handle(fresh->handle.get()), bytes);
    fresh->handle.reset();
    if (!ec && !::MoveFileExW(fresh->name.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec = last_error();
    if (ec)
        (void)::DeleteFileW(fresh->name.c_str());
    return ec;
}

boost::system::error_code copy_to_fresh_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) noexcept {
    const HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return last_error();
    const OwnedHandle source(reinterpret_cast<std::intptr_t>(in));
    auto fresh = create_fresh_file(to);
    if (!fresh)
        return fresh.error();
    boost::system::error_code ec;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ec = last_error();
            break;
        }
        if (got == 0)
            break;
        if (ec = write_file(as_handle(fresh->handle.get()), std::string_view(buffer.data(), got));
            ec)
            break;
    }
    fresh->handle.reset();
    if (!ec && !::MoveFileExW(fresh->name.c_str(), to.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ec = last_error();
    if (ec)
        (void)::DeleteFileW(fresh->name.c_str());
    return ec;
}

boost::system::result<std::size_t> read_stdin(std::span<char> buffer) noexcept {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    // A process started without standard input reads it as empty, as from the null device.
    if (!usable(h))
        return std::size_t{0};
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), std::size_t{0x40000000}));
    DWORD got = 0;
    if (!::ReadFile(h, buffer.data(), wanted, &got, nullptr)) {
        const DWORD e = ::GetLastError();
        // The caller closing its end of the pipe is the end of the input.
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF)
            return std::size_t{0};
        return error_of(e);
    }
    return static_cast<std::size_t>(got);
}

bool stdin_waiting() noexcept {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(h))
        return true;
    switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE: {
        DWORD available = 0;
        // A pipe whose writer has gone fails the peek: its end is there to be read.
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
            return true;
        return available > 0;
    }
    case FILE_TYPE_CHAR:
        return false;
    default:
        return true;
    }
}

namespace {

struct ConsoleListener {
    boost::asio::any_io_executor executor;
    std::function<void(int, int)> on_request;
    bool requested = false;
};

// The console's events arrive on a thread of their own; the listener they go to is guarded.
std::mutex listener_mutex;
ConsoleListener* current_listener = nullptr;

constexpr int status_control_c_exit = static_cast<int>(0xC000013AU);

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    {
        const std::lock_guard lock(listener_mutex);
        if (current_listener == nullptr)
            return FALSE;
        if (!current_listener->requested) {
            current_listener->requested = true;
            const int status = event == CTRL_C_EVENT ? status_control_c_exit : 1;
            const int signal = event == CTRL_C_EVENT       ? signal_int
                               : event == CTRL_BREAK_EVENT ? signal_term
                                                           : signal_hup;
            boost::asio::post(current_listener->executor,
                              [on_request = current_listener->on_request, status, signal] {
                                  on_request(status, signal);
                              });
        }
    }
    // Windows ends the process as soon as a close event is handled (or after its own few
    // seconds): holding this thread keeps the replays going until the run ends.
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

struct TermRequests::Listener {
    ConsoleListener console;
};

TermRequests::TermRequests(boost::asio::any_io_executor executor,
                           std::function<void(int, int)> on_request)
    : listener_(std::make_unique<Listener>(
          Listener{ConsoleListener{std::move(executor), std::move(on_request)}})) {
    {
        const std::lock_guard lock(listener_mutex);
        current_listener = &listener_->console;
    }
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        const auto ec = last_error();
        const std::lock_guard lock(listener_mutex);
        current_listener = nullptr;
        throw boost::system::system_error(ec, "SetConsoleCtrlHandler");
    }
}

TermRequests::~TermRequests() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    const std::lock_guard lock(listener_mutex);
    current_listener = nullptr;
}

void end_by_signal(int signal) noexcept {
    restore_terminal_modes();
    UINT status = 1;
    if (signal == signal_segv)
        status = 0xC0000005U; // STATUS_ACCESS_VIOLATION
    else if (signal == signal_abrt)
        status = 3; // what abort() ends with
    else if (signal == signal_int)
        status = 0xC000013AU; // STATUS_CONTROL_C_EXIT
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);
}

bool InputFile::is_regular_file() const noexcept {
    return ::GetFileType(as_handle(handle_.get())) == FILE_TYPE_DISK;
}

std::uint64_t raise_open_files(std::uint64_t wanted) noexcept {
    return wanted;
}

} // namespace pacely::platform
