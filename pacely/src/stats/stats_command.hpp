#pragma once

#include <span>
#include <string>

namespace pacely {

// Runs `pacely stats merge` or `pacely stats show` with the words after `stats`. The exit status:
// 0; 2 with one line on standard error when an input can't be read or isn't pacely's stats, or
// the command line is wrong.
[[nodiscard]] int run_stats(std::span<const std::string> words);

} // namespace pacely
