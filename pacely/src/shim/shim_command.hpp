#pragma once

#include <span>
#include <string>

namespace pacely {

// Runs `pacely shim` with the words after `shim`: makes a stand-in of each NAME in BINDIR and
// prints the environment lines that bring them in, or with --reset starts the library's counts
// again. The exit status: 0, or 1 with a message on standard error.
[[nodiscard]] int run_shim(std::span<const std::string> words);

// Runs `pacely verify` with the words after `verify`: lists the recordings no call used since the
// last reset and the calls that found none, as text or with --json as one JSON object. The exit
// status: 0 when there are none, 1 when there are any or the library can't be read.
[[nodiscard]] int run_verify(std::span<const std::string> words);

} // namespace pacely
