#pragma once

#include <span>
#include <string>

namespace pacely {

// Runs `pacely check` with the words after `check`: reads the stamped lines of its inputs and
// reports, per producer, what was lost, duplicated and reordered. Returns 0 when every figure is
// within its limit, 1 when one is not, 2 when an input or a stats file can't be read or the
// command line is wrong, each said in one line on standard error.
[[nodiscard]] int run_check(std::span<const std::string> words);

} // namespace pacely
