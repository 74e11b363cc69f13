#include "platform/environment_win32.hpp"

#include <windows.h>

namespace pacely::platform {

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

std::optional<std::wstring> environment_wide(const wchar_t* name) {
    // Without a buffer the call returns the size including the closing NUL, so a variable set to
    // nothing gives 1, and 0 means none.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    // On success the count leaves out the NUL, so it is below `size`.
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    // Changed between the two calls so that it no longer fits: taken as not set.
    if (written >= size)
        return std::nullopt;
    value.resize(written);
    return value;
}

std::vector<std::wstring> split_list(std::wstring_view list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // L"a;;b" gives a and b.
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring_view::npos)
            end = list.size();
        if (end > start)
            parts.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace pacely::platform
