/*
 * Adds bytes at the end of a file through a handle that has append access only. That access can't
 * shorten a file, so truncate, and append after a failed write, open path_ a second time with
 * write access and close that handle again. The append handle stays open throughout.
 */
#include "platform/append_file.hpp"

#include <algorithm>

#include <windows.h>

namespace pacely::platform {
namespace {

boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

HANDLE as_handle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h);
}

// A handle that writes only at the end, sharing the file with readers, renamers and removers.
HANDLE open_for(const std::filesystem::path& path, DWORD access) noexcept {
    // OPEN_ALWAYS keeps the contents of a file that exists and makes a missing one.
    // FILE_APPEND_DATA alone sends writes to the end; GENERIC_WRITE also lets the end be moved.
    return ::CreateFileW(path.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

boost::system::result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    const HANDLE h = open_for(path, FILE_APPEND_DATA);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    return AppendFile(reinterpret_cast<std::intptr_t>(h), path);
}

boost::system::error_code AppendFile::append(std::string_view bytes, std::size_t& kept) noexcept {
    kept = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so longer input goes out in pieces of at most 1 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (::WriteFile(as_handle(handle_.get()), bytes.data() + done, chunk, &wrote, nullptr) ==
            0) {
            // Read before the calls below can replace the thread's last error.
            const auto failed = last_error();
            // The file keeps its last whole line, as on a full disk a write may take part of one.
            const std::size_t whole = whole_lines(bytes.substr(0, done));
            // Holds unless the cut succeeds: if any step of it fails, the partial line still
            // counts as kept.
            kept = done;
            LARGE_INTEGER size{};
            const HANDLE cut =
                done != whole ? open_for(path_, GENERIC_WRITE) : INVALID_HANDLE_VALUE;
            if (done == whole)
                kept = whole;
            if (cut != INVALID_HANDLE_VALUE) {
                if (::GetFileSizeEx(cut, &size) != 0 &&
                    size.QuadPart >= static_cast<LONGLONG>(done - whole)) {
                    // For a size of 105 with done 5 and whole 3, the new end is 103. SetEndOfFile
                    // cuts at the file pointer, so the pointer moves first.
                    size.QuadPart -= static_cast<LONGLONG>(done - whole);
                    if (::SetFilePointerEx(cut, size, nullptr, FILE_BEGIN) != 0 &&
                        ::SetEndOfFile(cut) != 0)
                        kept = whole;
                }
                ::CloseHandle(cut);
            }
            return failed;
        }
        done += wrote;
    }
    return {};
}

boost::system::error_code AppendFile::truncate() noexcept {
    // An append-only handle can't cut the file; one opened to write can.
    const HANDLE cut = open_for(path_, GENERIC_WRITE);
    if (cut == INVALID_HANDLE_VALUE)
        return last_error();
    LARGE_INTEGER zero{};
    const bool ok =
        ::SetFilePointerEx(cut, zero, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(cut) != 0;
    // Taken before CloseHandle, which may change the last error.
    const auto failed = ok ? boost::system::error_code{} : last_error();
    ::CloseHandle(cut);
    return failed;
}

} // namespace pacely::platform
