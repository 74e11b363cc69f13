#pragma once

#include <string>
#include <string_view>

#include "platform/environment_win32.hpp"

// What the Windows twins that start commands share, beside the text helpers of
// environment_win32; only _win32 files include this.
namespace pacely::platform {

// The program `name` names, found as a shell finds it: a name with a directory part as it
// stands, any other in each folder of PATH; without an extension, with each of PATHEXT's.
// Empty when there is none.
[[nodiscard]] std::wstring find_program(const std::wstring& name);

} // namespace pacely::platform
