/*
 * Windows calls for locking a file across processes, creating and recognising shims of a program,
 * reading the environment and telling whether standard input is redirected. What make_shim
 * creates, by hard link or by copy, starts_program recognises later, by file identity first and by
 * content second. Environment reads go through wide_value in UTF-16, and narrow turns the result
 * into UTF-8 where a std::string is returned. Failures of the Windows calls behind locks, shims
 * and the executable's path come back as error codes taken from GetLastError.
 */
#include "platform/library_platform.hpp"

#include <array>
#include <fstream>
#include <system_error>

#include <windows.h>

#include <ordwell/config.hpp>

namespace pacely::platform {
namespace {

// Call this right after the failing call: another Windows call in between may replace the thread's
// error code.
boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide_value(const wchar_t* name, bool& found) {
    found = false;
    // With no buffer the size counts the terminator, while a successful read does not: "abc" gives
    // size 4, then written 3. A set but empty variable gives 1, then 0, and so counts as found.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    // If the value grew between the two calls, written is the larger size needed, and the variable
    // is reported as not found.
    found = written < size;
    value.resize(found ? written : 0);
    return value;
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right)
        return false;
    std::array<char, 1 << 16> x{};
    std::array<char, 1 << 16> y{};
    for (;;) {
        left.read(x.data(), x.size());
        right.read(y.data(), y.size());
        // A short last block leaves both streams failed, so the next round reads 0 bytes and ends
        // the loop. Two equal files of 70000 bytes take rounds of 65536, 4464 and 0.
        if (left.gcount() != right.gcount() ||
            !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
        if (left.gcount() == 0)
            return true;
    }
}

} // namespace

boost::system::result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    OVERLAPPED whole{};
    // Waits until the current holder lets go, since no fail-immediately flag is given. The range
    // is one byte at offset 0, which can be locked even in an empty file.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        // Saved before CloseHandle can overwrite it.
        const auto e = last_error();
        ::CloseHandle(h);
        return e;
    }
    return FileLock(reinterpret_cast<std::intptr_t>(h));
}

FileLock::~FileLock() {
    // -1 marks a lock that holds no handle. Otherwise the range unlocked must match the one
    // acquire locked.
    if (handle_ == -1)
        return;
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED whole{};
    ::UnlockFileEx(h, 0, 1, 0, &whole);
    ::CloseHandle(h);
}

boost::system::result<std::filesystem::path> own_executable() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return last_error();
        // A buffer that is too small gets a truncated name and n equal to its size, so only a
        // smaller n proves the path whole; 260 characters grow to 520, and so on.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

std::string program_file_name(std::string_view name) {
    return std::string(name) + ".exe";
}

boost::system::error_code make_shim(const std::filesystem::path& program,
                                    const std::filesystem::path& shim) {
    // A hard link needs the same volume; a copy works anywhere and starts the same program.
    if (::CreateHardLinkW(shim.c_str(), program.c_str(), nullptr))
        return {};
    // TRUE refuses to overwrite, so an existing shim stays untouched and its error is returned.
    if (!::CopyFileW(program.c_str(), shim.c_str(), TRUE))
        return last_error();
    return {};
}

bool starts_program(const std::filesystem::path& path, const std::filesystem::path& program) {
    std::error_code ec;
    // True for a hard link, which is the same file. An error here just leads on to the comparison
    // of size and content.
    if (std::filesystem::equivalent(path, program, ec))
        return true;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size != std::filesystem::file_size(program, ec) || ec)
        return false;
    return same_bytes(path, program);
}

bool is_program(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::filesystem::path> path_folders() {
    std::vector<std::filesystem::path> folders;
    bool found = false;
    const std::wstring list = wide_value(L"PATH", found);
    std::size_t start = 0;
    // For "C:\a;;D:\b" the entries start at 0, 5 and 6; the empty one at 5 is skipped, and start
    // ends at 11, past the size of 10.
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos)
            end = list.size();
        if (end > start)
            folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::optional<std::string> environment_value(const char* name) {
    // Widens unit by unit, which is right for ASCII names.
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    bool found = false;
    std::wstring value = wide_value(wide_name.c_str(), found);
    if (!found)
        return std::nullopt;
    return narrow(value);
}

std::string environment_lines(const std::filesystem::path& bin,
                              const std::filesystem::path& library) {
    // The quotes enclose the whole assignment, so they stay out of the value. %PATH% is left for
    // the command shell to expand, keeping the old folders behind bin.
    return "set \"PATH=" + ordwell::utf8_from_path(bin) + ";%PATH%\"\n" +
           "set \"PACELY_LIBRARY=" + ordwell::utf8_from_path(library) + "\"\n";
}

bool stdin_carries_input() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return false;
    // A console and the NUL device are both character devices.
    const DWORD type = GetFileType(input);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

} // namespace pacely::platform
