/*
 * Reads environment variables as wide strings and splits semicolon lists.
 */
#include "platform/environment_win32.hpp"

#include <windows.h>

namespace pacely::platform {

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
