/*
 * Searches the path for the next program of the same name that isn't this executable itself,
 * starting after the folder through which this one was started.
 */
#include "library/real_program.hpp"

#include <system_error>
#include <vector>

#include <ordwell/config.hpp>

#include "platform/library_platform.hpp"

namespace pacely {

namespace fs = std::filesystem;

std::optional<fs::path> real_program(const std::string& name, std::string_view first_word) {
    const auto self = platform::own_executable();
    if (!self)
        return std::nullopt;
    const std::vector<fs::path> folders = platform::path_folders();
    const fs::path file = ordwell::path_from_utf8(platform::program_file_name(name));
    const fs::path started = ordwell::path_from_utf8(first_word);
    // Stays 0 when no folder is ours, so the whole path is searched.
    std::size_t from = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code ec;
        // A word with a folder, such as bin/git, tells which folder was used; a bare git means the
        // first folder whose file starts this executable.
        const bool ours = started.has_parent_path()
                              ? fs::equivalent(folders[i], started.parent_path(), ec)
                              : platform::starts_program(folders[i] / file, *self);
        if (ours) {
            from = i + 1;
            break;
        }
    }
    for (std::size_t i = from; i < folders.size(); ++i) {
        const fs::path candidate = folders[i] / file;
        if (platform::is_program(candidate) && !platform::starts_program(candidate, *self))
            return candidate;
    }
    return std::nullopt;
}

} // namespace pacely
