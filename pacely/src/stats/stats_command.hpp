#pragma once

#include <span>
#include <string>

namespace pacely {

// The usage text of `pacely stats`; every line ends with LF.
[[nodiscard]] std::string stats_help_text();

// Runs `pacely stats merge` or `pacely stats show` with the words after `stats`. The exit status:
// 0; 2 with one line on standard error when an input can't be read or isn't pacely's stats, or
// the command line is wrong.
[[nodiscard]] int run_stats(std::span<const std::string> words);

} // namespace pacely
