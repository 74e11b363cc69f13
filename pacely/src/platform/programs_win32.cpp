#include "platform/programs.hpp"

#include <array>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <windows.h>

#include <ordwell/os_error.hpp>

#include "platform/environment_win32.hpp"

namespace pacely::platform {
namespace {

boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

// An inheritable copy of a standard handle; the handle itself when it has none.
HANDLE inheritable(DWORD which) noexcept {
    const HANDLE h = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return h;
    return copy;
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
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        const auto e = last_error();
        ::CloseHandle(h);
        return e;
    }
    return FileLock(reinterpret_cast<std::intptr_t>(h));
}

FileLock::~FileLock() {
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
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

boost::system::result<void*, std::string> module_function(const std::filesystem::path& file,
                                                          const char* symbol) {
    const HMODULE module = ::LoadLibraryW(file.c_str());
    if (module == nullptr)
        return narrow(file.native()) + ": " + ordwell::os_error_text(last_error());
    const FARPROC function = ::GetProcAddress(module, symbol);
    if (function == nullptr)
        return narrow(file.native()) + ": " + ordwell::os_error_text(last_error());
    return reinterpret_cast<void*>(function);
}

std::string program_file_name(std::string_view name) {
    return std::string(name) + ".exe";
}

boost::system::error_code make_shim(const std::filesystem::path& program,
                                    const std::filesystem::path& shim) {
    // A hard link needs the same volume; a copy works anywhere and starts the same program.
    if (::CreateHardLinkW(shim.c_str(), program.c_str(), nullptr))
        return {};
    if (!::CopyFileW(program.c_str(), shim.c_str(), TRUE))
        return last_error();
    return {};
}

bool starts_program(const std::filesystem::path& path, const std::filesystem::path& program) {
    std::error_code ec;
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
    for (auto& folder : split_list(environment_wide(L"PATH").value_or(std::wstring())))
        folders.emplace_back(std::move(folder));
    return folders;
}

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const auto value = environment_wide(wide_name.c_str());
    if (!value)
        return std::nullopt;
    return narrow(*value);
}

boost::system::error_code set_environment_value(const char* name, const std::string& value) {
    const std::wstring wide_name = wide(name);
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide(value).c_str()))
        return last_error();
    return {};
}

boost::system::result<int> run_in_place(std::span<const std::string> command) {
    const std::wstring program = wide(command.front());
    std::wstring line;
    for (const auto& word : command) {
        if (!line.empty())
            line.push_back(L' ');
        append_quoted(line, wide(word));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &info);
    if (!started)
        return last_error();
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

Shell native_shell() noexcept {
    return Shell::Cmd;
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
