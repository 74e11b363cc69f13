/*
 * Does standard stream output and file input on Win32 handles, reporting failures as system error
 * codes that error_text can turn into UTF-8 messages. An InputFile owns one handle, kept as an
 * integer with -1 for none: open makes it, read draws from it, and close, the destructor or a move
 * gives it up. write_all looks up the process's standard handle on each call and leaves it open.
 */
#include "platform.hpp"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <timeapi.h>

namespace pacely::platform {
namespace {

// Must run directly after the failed call, since another API call may overwrite the thread's last
// error.
boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

HANDLE as_handle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

void prepare_process() noexcept {
    // Text mode would turn the library's LF into CR LF; every line ends with a single LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The default tick of about 15.6 ms would make every short pause that long.
    ::timeBeginPeriod(1);
}

boost::system::error_code write_all(StdStream stream, std::string_view bytes) noexcept {
    const HANDLE h =
        ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    // GetStdHandle gives null, without setting an error, when the process has no such stream, so
    // the code is supplied here.
    if (h == nullptr)
        return {ERROR_INVALID_HANDLE, boost::system::system_category()};
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so 2.5 GiB goes out in at least three writes. A plain cast
        // would turn 4 GiB into 0, and the loop would never advance.
        const DWORD chunk =
            bytes.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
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

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) {
    // The source gives up the handle, or both destructors would close it.
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // On self-assignment, close() would destroy the very handle to be kept.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ != -1)
        ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

boost::system::result<std::size_t> InputFile::read(std::span<char> buffer) noexcept {
    // Capped as in write_all: a caller may get less than it asked for, and 0 for a non-empty
    // buffer means the end.
    const DWORD wanted =
        buffer.size() > 0x40000000U ? 0x40000000U : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer.data(), wanted, &got, nullptr)) {
        // A pipe whose writer has gone is at its end, not broken.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return std::size_t{0};
        return last_error();
    }
    return static_cast<std::size_t>(got);
}

std::string error_text(const boost::system::error_code& ec) {
    std::string text;
    wchar_t* message = nullptr;
    // Boost would convert through the ANSI code page; every text of ours is UTF-8.
    const DWORD length =
        ec.category() == boost::system::system_category()
            ? ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(ec.value()),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                               reinterpret_cast<LPWSTR>(&message), 0, nullptr)
            : 0;
    if (length != 0) {
        const int wide = static_cast<int>(length);
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, message, wide, nullptr, 0, nullptr, nullptr);
        // The first call only measured. The length passed leaves out the terminating null, so none
        // ends up in `text`.
        text.resize(static_cast<std::size_t>(bytes));
        ::WideCharToMultiByte(CP_UTF8, 0, message, wide, text.data(), bytes, nullptr, nullptr);
        ::LocalFree(message);
    } else {
        text = ec.message();
    }
    // "Access is denied.\r\n" becomes "Access is denied", which fits inside a longer line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace pacely::platform
