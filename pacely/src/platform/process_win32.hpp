#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include <windows.h>

#include "platform/environment_win32.hpp"

// What the Windows twins that start commands share, beside the text helpers of
// environment_win32; only _win32 files include this.
namespace pacely::platform {

[[nodiscard]] inline boost::system::error_code error_of(DWORD e) noexcept {
    return {static_cast<int>(e), boost::system::system_category()};
}

[[nodiscard]] inline boost::system::error_code last_error() noexcept {
    return error_of(::GetLastError());
}

[[nodiscard]] inline HANDLE as_handle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h);
}

[[nodiscard]] inline std::intptr_t as_int(HANDLE h) noexcept {
    return reinterpret_cast<std::intptr_t>(h);
}

// Closes the handle `h` holds, if any, and leaves it holding none.
inline void close_handle(std::intptr_t& h) noexcept {
    if (h != -1)
        ::CloseHandle(as_handle(h));
    h = -1;
}

// The program `name` names, found as a shell finds it: a name with a directory part as it
// stands, any other in each folder of PATH; without an extension, with each of PATHEXT's.
// Empty when there is none.
[[nodiscard]] std::wstring find_program(const std::wstring& name);

// The program `command` starts, found by find_program, and its command line with every word
// quoted as the C runtime reads it back; false when there is no such program.
[[nodiscard]] bool program_and_line(std::span<const std::string> command, std::wstring& program,
                                    std::wstring& line);

} // namespace pacely::platform
