#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

namespace pacely {

// What `pacely diff` is asked to do.
struct DiffRequest {
    bool help = false;
    std::optional<std::filesystem::path> library;
    std::string library_name;
    // Recordings given one by one, as they were named.
    std::vector<std::string> files;
    std::optional<std::filesystem::path> cwd;
    // Gaps that moved by more than this many percent are listed; none: timing is not compared.
    std::optional<double> timing_pct;
    std::vector<std::string> ignore;
    // The values of the redacted arguments, in order; never written anywhere.
    std::vector<std::string> args;
    bool json = false;
    bool update = false;
    bool dry_run = false;
};

// The request in the words after `diff`; fails with one line naming what is wrong: an unknown
// option, a missing value, --timing that is not a percentage, both --library and FILEs or
// neither, --dry-run without --update.
[[nodiscard]] boost::system::result<DiffRequest, std::string>
parse_diff_args(std::span<const std::string> words);

// The usage text of `pacely diff`; every line ends with LF.
[[nodiscard]] std::string diff_help_text();

// Runs `pacely diff` with the words after `diff`. The exit status: 0 when every recording that
// could run is the same (or with --update, what differed was rewritten), 1 when one differs, 2
// when one could not run for another reason or the command line is wrong.
[[nodiscard]] int run_diff(std::span<const std::string> words);

} // namespace pacely
