#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Windows twins both read from the environment; only _win32 files include this.
namespace pacely::platform {

// UTF-8 text as UTF-16.
[[nodiscard]] std::wstring wide(std::string_view text);

// Appends `word` to a command line as the C runtime's command-line parser (and
// CommandLineToArgvW) reads it back.
void append_quoted(std::wstring& line, const std::wstring& word);

// An environment variable's value; none when it is not set.
[[nodiscard]] std::optional<std::wstring> environment_wide(const wchar_t* name);

// The entries of a list such as PATH or PATHEXT, in their order, empty entries left out.
[[nodiscard]] std::vector<std::wstring> split_list(std::wstring_view list);

} // namespace pacely::platform
