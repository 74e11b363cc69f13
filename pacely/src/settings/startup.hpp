#pragma once

#include <ordwell/args_map.hpp>

#include "settings/configuration.hpp"

namespace pacely {

// The process's command line as an argument map, `cfg` and `c` folded onto `config` as the
// settings see them. When it can't be had, writes "Error loading configuration: " and the reason
// to standard output and ends the process with exit_status::startup_error.
[[nodiscard]] ordwell::ArgsMap command_line();

// The settings from the command line and its settings file, checked and normalised; an option
// left without a value is refused first. On any error it writes one line to standard output and
// ends the process with exit_status::startup_error. With `print_config` true it writes the
// finished document instead and ends the process with status 0. The start-up is the one place
// besides main that ends the process.
[[nodiscard]] PacelyConfig startup();

} // namespace pacely
