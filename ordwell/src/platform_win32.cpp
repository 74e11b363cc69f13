/*
 * Gives the library its arguments and files on Windows through the wide-character interfaces,
 * converting arguments to UTF-8, so the ANSI code page plays no part.
 */
#include "platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

namespace ordwell::detail {

namespace {
// Unpaired surrogates have no UTF-8 form; without WC_ERR_INVALID_CHARS each becomes U+FFFD.
std::string utf8_from_wide(const wchar_t* text) {
    const int length = static_cast<int>(std::wcslen(text));
    if (length == 0)
        return {};
    // The first call only measures; the second fills a buffer of exactly that size. As the length
    // is passed explicitly, no terminating NUL is counted.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}
} // namespace

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Failure shows only as an empty list, without the system's error.
    if (argv == nullptr)
        return args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(utf8_from_wide(argv[i]));
    ::LocalFree(argv);
    return args;
}

boost::system::result<std::FILE*> open_for_reading(const std::filesystem::path& p) {
    // The wide name reaches the OS unchanged, whatever the ANSI code page is.
    std::FILE* f = ::_wfopen(p.c_str(), L"rb");
    if (f == nullptr) {
        // Read at once, before another call can change errno; EIO stands in for zero, which would
        // mean success.
        const int e = errno;
        return boost::system::error_code(e != 0 ? e : EIO, boost::system::generic_category());
    }
    return f;
}

void use_binary_mode(std::FILE* stream) {
    ::_setmode(::_fileno(stream), _O_BINARY);
}

} // namespace ordwell::detail
