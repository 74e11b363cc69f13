#pragma once

#include <string>
#include <string_view>

// What the Windows twins that start commands share; only _win32 files include this.
namespace pacely::platform {

// UTF-8 text as UTF-16.
[[nodiscard]] std::wstring wide(std::string_view text);

// Appends `word` as the C runtime's command-line parser (and CommandLineToArgvW) reads it back:
// quoted when it is empty or holds a blank or a quote, with the backslashes before a quote
// doubled.
void append_quoted(std::wstring& line, const std::wstring& word);

// The program `name` names, found as a shell finds it: a name with a directory part as it
// stands, any other in each folder of PATH; without an extension, with each of PATHEXT's.
// Empty when there is none.
[[nodiscard]] std::wstring find_program(const std::wstring& name);

} // namespace pacely::platform
