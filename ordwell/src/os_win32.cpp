#include "os.hpp"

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
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}
} // namespace

boost::system::result<std::vector<std::string>> process_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) {
        const DWORD e = ::GetLastError();
        return boost::system::error_code(e != 0 ? static_cast<int>(e) : ERROR_INVALID_PARAMETER,
                                         boost::system::system_category());
    }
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
        int e = errno;
        // Windows refuses to open a folder as access denied, which would send the user looking
        // at permissions; the message says it is a folder.
        if (e == EACCES) {
            const DWORD attributes = ::GetFileAttributesW(p.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                e = EISDIR;
        }
        return boost::system::error_code(e != 0 ? e : EIO, boost::system::generic_category());
    }
    return f;
}

void use_binary_mode(std::FILE* stream) {
    // A process started without the stream has no descriptor for it.
    if (const int fd = ::_fileno(stream); fd >= 0)
        ::_setmode(fd, _O_BINARY);
}

} // namespace ordwell::detail
