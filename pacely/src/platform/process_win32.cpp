#include "platform/process.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/environment_win32.hpp"
#include "platform/process_win32.hpp"
#include "platform/signals.hpp"

namespace pacely::platform {
namespace {

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::wstring find_program(const std::wstring& name) {
    const std::size_t base = name.find_last_of(L"\\/:");
    const bool has_directory = base != std::wstring::npos;
    const bool has_extension = name.find(L'.', has_directory ? base + 1 : 0) != std::wstring::npos;
    std::wstring pathext = environment_wide(L"PATHEXT").value_or(std::wstring());
    if (pathext.empty())
        pathext = L".COM;.EXE;.BAT;.CMD";
    const std::vector<std::wstring> extensions = split_list(pathext);
    std::vector<std::wstring> folders;
    if (has_directory)
        folders.emplace_back();
    else
        folders = split_list(environment_wide(L"PATH").value_or(std::wstring()));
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

bool program_and_line(std::span<const std::string> command, std::wstring& program,
                      std::wstring& line) {
    std::vector<std::wstring> words;
    for (const auto& word : command)
        words.push_back(wide(word));
    program = find_program(words.front());
    if (program.empty())
        return false;
    line.clear();
    for (const auto& word : words) {
        if (!line.empty())
            line.push_back(L' ');
        append_quoted(line, word);
    }
    return true;
}

namespace {

// A pipe whose reading end (first) takes overlapped reads, which a stop can cut short, and whose
// writing end (second) a command inherits. Anonymous pipes can't read overlapped; a named one,
// made for one connection, can.
boost::system::result<std::pair<HANDLE, HANDLE>> overlapped_pipe() {
    static std::atomic<unsigned> count{0};
    const std::wstring name = L"\\\\.\\pipe\\pacely-record-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(count++);
    const HANDLE reader = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        1U << 16, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return last_error();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE writer = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        const auto e = last_error();
        ::CloseHandle(reader);
        return e;
    }
    return std::pair{reader, writer};
}

// The console's Ctrl-C and Ctrl-Break reach the command too; this process stays to record
// the rest of its output and its end.
BOOL WINAPI keep_running(DWORD event) noexcept {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

boost::system::result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        h != INVALID_HANDLE_VALUE) {
        // A device such as NUL or a pipe is written to as it is: never emptied, never replaced.
        if (::GetFileType(h) != FILE_TYPE_DISK)
            return OutputFile(as_int(h), path, {});
        ::CloseHandle(h);
    } else if (const DWORD e = ::GetLastError();
               e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
        return error_of(e);
    }
    // A new file in the same folder, which a rename puts in place.
    auto fresh = create_fresh_file(path);
    if (!fresh)
        return fresh.error();
    return OutputFile(fresh->handle.release(), path, std::move(fresh->name));
}

boost::system::error_code OutputFile::write_all(std::string_view bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes at most a DWORD's worth at once.
        const std::size_t rest = bytes.size() - done;
        const DWORD size = rest > (1U << 30) ? (1U << 30) : static_cast<DWORD>(rest);
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_.get()), bytes.data() + done, size, &written, nullptr)) {
            const auto e = last_error();
            // A full disk may take part of a line first: the file keeps its last whole one.
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(size_);
            if (done + written != 0 &&
                ::SetFilePointerEx(as_handle(handle_.get()), at, nullptr, FILE_BEGIN))
                ::SetEndOfFile(as_handle(handle_.get()));
            return e;
        }
        done += written;
    }
    size_ += done;
    return {};
}

boost::system::error_code OutputFile::commit() noexcept {
    if (fresh_.empty())
        return {};
    if (!::MoveFileExW(fresh_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
        return last_error();
    fresh_.clear();
    return {};
}

void OutputFile::discard() noexcept {
    close();
    if (!fresh_.empty())
        ::DeleteFileW(fresh_.c_str());
    fresh_.clear();
}

boost::system::error_code InputPipe::write_all(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const DWORD size =
            bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_.get()), bytes.data(), size, &written, nullptr))
            return last_error();
        bytes.remove_prefix(written);
    }
    return {};
}

boost::system::result<ChildProcess> ChildProcess::start(std::span<const std::string> command,
                                                        InputPipe* input_pipe) {
    std::wstring program;
    std::wstring line;
    if (!program_and_line(command, program, line))
        return error_of(ERROR_FILE_NOT_FOUND);

    ChildProcess child;
    HANDLE writers[2] = {nullptr, nullptr};
    const auto close_writers = [&] {
        for (HANDLE& h : writers)
            if (h != nullptr)
                ::CloseHandle(std::exchange(h, nullptr));
    };
    std::intptr_t* readers[2] = {&child.out_, &child.err_};
    for (int i = 0; i < 2; ++i) {
        auto pipe = overlapped_pipe();
        if (!pipe) {
            close_writers();
            return pipe.error();
        }
        *readers[i] = as_int(pipe->first);
        writers[i] = pipe->second;
        const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            const auto e = last_error();
            close_writers();
            return e;
        }
        child.read_events_[i] = as_int(event);
    }
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        const auto e = last_error();
        close_writers();
        return e;
    }
    child.stop_[0] = as_int(stop);

    // Standard input goes to the command as it is, which needs an inheritable copy, or through a
    // pipe whose writing end stays here.
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE input_copy = nullptr;
    HANDLE input_write = nullptr;
    if (input_pipe != nullptr) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!::CreatePipe(&input_copy, &input_write, &inherit, 0) ||
            !::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0)) {
            const auto e = last_error();
            if (input_copy != nullptr)
                ::CloseHandle(input_copy);
            if (input_write != nullptr)
                ::CloseHandle(input_write);
            close_writers();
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
    startup.hStdOutput = writers[0];
    startup.hStdError = writers[1];
    PROCESS_INFORMATION info{};
    ::SetConsoleCtrlHandler(keep_running, TRUE);
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &info);
    const auto e = last_error();
    if (input_copy != nullptr)
        ::CloseHandle(input_copy);
    close_writers();
    if (!started) {
        ::SetConsoleCtrlHandler(keep_running, FALSE);
        if (input_write != nullptr)
            ::CloseHandle(input_write);
        return e;
    }
    if (input_pipe != nullptr) {
        input_pipe->close();
        input_pipe->handle_.reset(as_int(input_write));
    }
    ::CloseHandle(info.hThread);
    child.process_ = as_int(info.hProcess);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), took_terminal_(other.took_terminal_) {
    for (int i = 0; i < 2; ++i) {
        stop_[i] = std::exchange(other.stop_[i], -1);
        read_events_[i] = std::exchange(other.read_events_[i], -1);
        left_[i] = other.left_[i];
    }
}

ChildProcess::~ChildProcess() {
    close_handle(out_);
    close_handle(err_);
    close_handle(process_);
    for (int i = 0; i < 2; ++i) {
        close_handle(stop_[i]);
        close_handle(read_events_[i]);
    }
}

boost::system::result<std::size_t> ChildProcess::read(StdStream stream,
                                                      std::span<char> buffer) noexcept {
    const std::size_t index = stream == StdStream::Out ? 0 : 1;
    const std::intptr_t end = index == 0 ? out_ : err_;
    if (end == -1)
        return std::size_t{0};
    const HANDLE h = as_handle(end);
    std::int64_t& left = left_[index];
    for (;;) {
        if (left < 0 && ::WaitForSingleObject(as_handle(stop_[0]), 0) == WAIT_OBJECT_0) {
            // Stopped: only what the pipe holds now, and without waiting for more.
            DWORD held = 0;
            if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &held, nullptr))
                held = 0;
            left = held;
        }
        if (left == 0)
            return std::size_t{0};
        std::size_t size = buffer.size() > (1U << 30) ? (1U << 30) : buffer.size();
        if (left > 0 && static_cast<std::uint64_t>(left) < size)
            size = static_cast<std::size_t>(left);
        OVERLAPPED overlapped{};
        overlapped.hEvent = as_handle(read_events_[index]);
        ::ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        BOOL done = ::ReadFile(h, buffer.data(), static_cast<DWORD>(size), &got, &overlapped);
        DWORD e = done ? ERROR_SUCCESS : ::GetLastError();
        if (!done && e == ERROR_IO_PENDING) {
            const HANDLE waits[2] = {overlapped.hEvent, as_handle(stop_[0])};
            const DWORD woke = ::WaitForMultipleObjects(left < 0 ? 2 : 1, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0)
                ::CancelIoEx(h, &overlapped);
            done = ::GetOverlappedResult(h, &overlapped, &got, TRUE);
            e = done ? ERROR_SUCCESS : ::GetLastError();
        }
        if (!done && e != ERROR_OPERATION_ABORTED) {
            // Every writer has closed its end: the end of the stream.
            if (e == ERROR_BROKEN_PIPE)
                return std::size_t{0};
            return error_of(e);
        }
        if (left > 0)
            left -= got;
        // A pipe hands a writer's empty write to the reader as an empty read; only a broken
        // pipe ends the stream.
        if (got != 0)
            return static_cast<std::size_t>(got);
    }
}

void ChildProcess::close(StdStream stream) noexcept {
    close_handle(stream == StdStream::Out ? out_ : err_);
}

void ChildProcess::stop_reading() noexcept {
    ::SetEvent(as_handle(stop_[0]));
}

CommandEnd ChildProcess::wait() noexcept {
    const HANDLE h = as_handle(process_);
    ::WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(h, &code);
    ::SetConsoleCtrlHandler(keep_running, FALSE);
    close_handle(process_);
    // The ends Windows gives a crash or a Ctrl-C, as the signals they stand for elsewhere, so a
    // recording plays back alike on every platform; any other status keeps its low 8 bits, as a
    // POSIX wait status would.
    if (code == 0xC0000005U)
        return {128 + signal_segv, signal_segv};
    if (code == 0xC000013AU)
        return {128 + signal_int, signal_int};
    return {static_cast<int>(code & 0xFFU), std::nullopt};
}

bool reader_gone(const boost::system::error_code& e) noexcept {
    return e.category() == boost::system::system_category() &&
           (e.value() == ERROR_NO_DATA || e.value() == ERROR_BROKEN_PIPE);
}

} // namespace pacely::platform
