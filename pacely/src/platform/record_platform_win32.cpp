#include "platform/record_platform.hpp"

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace pacely::platform {
namespace {

boost::system::error_code last_error() noexcept {
    return {static_cast<int>(::GetLastError()), boost::system::system_category()};
}

HANDLE as_handle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h) noexcept {
    return reinterpret_cast<std::intptr_t>(h);
}

void close_handle(std::intptr_t& h) noexcept {
    if (h != -1)
        ::CloseHandle(as_handle(h));
    h = -1;
}

std::wstring wide(std::string_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

// `word` as the C runtime's command-line parser (and CommandLineToArgvW) reads it back: quoted
// when it is empty or holds a blank or a quote, with the backslashes before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(2 * backslashes + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

std::wstring environment_variable(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written < size ? written : 0);
    return value;
}

std::vector<std::wstring> split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos)
            end = list.size();
        if (end > start)
            parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program `name` names, found as a shell finds it: a name with a directory part as it
// stands, any other in each folder of PATH; without an extension, with each of PATHEXT's.
// Empty when there is none.
std::wstring find_program(const std::wstring& name) {
    const std::size_t base = name.find_last_of(L"\\/:");
    const bool has_directory = base != std::wstring::npos;
    const bool has_extension = name.find(L'.', has_directory ? base + 1 : 0) != std::wstring::npos;
    std::wstring pathext = environment_variable(L"PATHEXT");
    if (pathext.empty())
        pathext = L".COM;.EXE;.BAT;.CMD";
    const std::vector<std::wstring> extensions = split(pathext);
    std::vector<std::wstring> folders;
    if (has_directory)
        folders.emplace_back();
    else
        folders = split(environment_variable(L"PATH"));
    for (const auto& folder : folders) {
        std::wstring path = folder;
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
            path.push_back(L'\\');
        path += name;
        if (has_extension && is_file(path))
            return path;
        if (!has_extension)
            for (const auto& extension : extensions)
                if (is_file(path + extension))
                    return path + extension;
    }
    return {};
}

// The console's Ctrl-C and Ctrl-Break reach the command too; this process stays to record
// the rest of its output and its end.
BOOL WINAPI keep_running(DWORD event) noexcept {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

boost::system::result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    return OutputFile(as_int(h));
}

boost::system::error_code OutputFile::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        // WriteFile takes at most a DWORD's worth at once.
        const DWORD size =
            bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), size, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

void OutputFile::close() noexcept {
    close_handle(handle_);
}

boost::system::error_code InputPipe::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const DWORD size =
            bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), size, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

void InputPipe::close() noexcept {
    close_handle(handle_);
}

boost::system::result<ChildProcess> ChildProcess::start(std::span<const std::string> command,
                                                        InputPipe* input_pipe) {
    std::vector<std::wstring> words;
    for (const auto& word : command)
        words.push_back(wide(word));
    const std::wstring program = find_program(words.front());
    if (program.empty())
        return boost::system::error_code(ERROR_FILE_NOT_FOUND, boost::system::system_category());
    std::wstring line;
    for (const auto& word : words) {
        if (!line.empty())
            line.push_back(L' ');
        append_quoted(line, word);
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[4] = {nullptr, nullptr, nullptr, nullptr};
    const auto close_all = [&] {
        for (HANDLE& h : ends)
            if (h != nullptr)
                ::CloseHandle(std::exchange(h, nullptr));
    };
    // The reading ends stay in this process; only the writing ends go to the command.
    if (!::CreatePipe(&ends[0], &ends[1], &inherit, 0) ||
        !::CreatePipe(&ends[2], &ends[3], &inherit, 0) ||
        !::SetHandleInformation(ends[0], HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(ends[2], HANDLE_FLAG_INHERIT, 0)) {
        const auto e = last_error();
        close_all();
        return e;
    }
    // Standard input goes to the command as it is, which needs an inheritable copy, or through a
    // pipe whose writing end stays here.
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE input_copy = nullptr;
    HANDLE input_write = nullptr;
    if (input_pipe != nullptr) {
        if (!::CreatePipe(&input_copy, &input_write, &inherit, 0) ||
            !::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0)) {
            const auto e = last_error();
            if (input_copy != nullptr)
                ::CloseHandle(input_copy);
            if (input_write != nullptr)
                ::CloseHandle(input_write);
            close_all();
            return e;
        }
        input = input_copy;
    } else if (input != nullptr && input != INVALID_HANDLE_VALUE &&
               ::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &input_copy,
                                 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        input = input_copy;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = ends[1];
    startup.hStdError = ends[3];
    PROCESS_INFORMATION info{};
    ::SetConsoleCtrlHandler(keep_running, TRUE);
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &info);
    const auto e = last_error();
    if (input_copy != nullptr)
        ::CloseHandle(input_copy);
    ::CloseHandle(std::exchange(ends[1], nullptr));
    ::CloseHandle(std::exchange(ends[3], nullptr));
    if (!started) {
        ::SetConsoleCtrlHandler(keep_running, FALSE);
        if (input_write != nullptr)
            ::CloseHandle(input_write);
        close_all();
        return e;
    }
    if (input_pipe != nullptr) {
        input_pipe->close();
        input_pipe->handle_ = as_int(input_write);
    }
    ::CloseHandle(info.hThread);
    ChildProcess child;
    child.process_ = as_int(info.hProcess);
    child.out_ = as_int(std::exchange(ends[0], nullptr));
    child.err_ = as_int(std::exchange(ends[2], nullptr));
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

ChildProcess::~ChildProcess() {
    close_handle(out_);
    close_handle(err_);
    close_handle(process_);
}

boost::system::result<std::size_t> ChildProcess::read(StdStream stream,
                                                      std::span<char> buffer) noexcept {
    const HANDLE h = as_handle(stream == StdStream::Out ? out_ : err_);
    const auto size = static_cast<DWORD>(buffer.size() > (1U << 30) ? (1U << 30) : buffer.size());
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer.data(), size, &got, nullptr)) {
            const DWORD e = ::GetLastError();
            // Every writer has closed its end: the end of the stream.
            if (e == ERROR_BROKEN_PIPE)
                return std::size_t{0};
            return boost::system::error_code(static_cast<int>(e), boost::system::system_category());
        }
        // A pipe hands a writer's empty write to the reader as an empty read; only a broken
        // pipe ends the stream.
        if (got != 0)
            return static_cast<std::size_t>(got);
    }
}

int ChildProcess::wait() noexcept {
    const HANDLE h = as_handle(process_);
    ::WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(h, &code);
    ::SetConsoleCtrlHandler(keep_running, FALSE);
    close_handle(process_);
    return static_cast<int>(code);
}

} // namespace pacely::platform
