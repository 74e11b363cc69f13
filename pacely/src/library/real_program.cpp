/*
 * Searches the folders of PATH in order for the program a shim stands in for. Both searches need
 * the path of pacely's own executable, to pass over files that start it, and give none when it
 * can't be had. One starts after the shim's folder; the other begins at the first folder and also
 * passes over the programs it is given.
 */
#include "library/real_program.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <ordwell/config.hpp>

#include "platform/programs.hpp"

namespace pacely {

namespace fs = std::filesystem;

namespace {

// The first program `name` in `folders` from `from` on that is not pacely itself.
std::optional<fs::path> first_program(const std::string& name, const std::vector<fs::path>& folders,
                                      std::size_t from, const fs::path& self) {
    const fs::path file = ordwell::path_from_utf8(platform::program_file_name(name));
    for (std::size_t i = from; i < folders.size(); ++i) {
        const fs::path candidate = folders[i] / file;
        if (platform::is_program(candidate) && !platform::starts_program(candidate, self))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> real_program_past(const std::string& name,
                                          std::span<const fs::path> passed) {
    const auto self = platform::own_executable();
    if (!self)
        return std::nullopt;
    const fs::path file = ordwell::path_from_utf8(platform::program_file_name(name));
    for (const auto& folder : platform::path_folders()) {
        const fs::path candidate = folder / file;
        if (!platform::is_program(candidate) || platform::starts_program(candidate, *self))
            continue;
        if (std::ranges::none_of(
                passed, [&](const fs::path& p) { return platform::starts_program(candidate, p); }))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> real_program(const std::string& name, std::string_view first_word) {
    const auto self = platform::own_executable();
    if (!self)
        return std::nullopt;
    const std::vector<fs::path> folders = platform::path_folders();
    const fs::path file = ordwell::path_from_utf8(platform::program_file_name(name));
    const fs::path started = ordwell::path_from_utf8(first_word);
    // Stays 0 when no folder matches, for instance when the shim's folder isn't on PATH; the whole
    // PATH is then searched, and first_program() still skips pacely. With the folders /shims and
    // /usr/bin and the first word /shims/git, i = 0 matches and the search starts at 1.
    std::size_t from = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        // With `ec`, a PATH folder that doesn't exist counts as no match instead of throwing.
        const bool ours = started.has_parent_path()
                              ? fs::equivalent(folders[i], started.parent_path(), ec)
                              : platform::starts_program(folders[i] / file, *self);
        if (ours) {
            from = i + 1;
            break;
        }
    }
    return first_program(name, folders, from, *self);
}

} // namespace pacely
