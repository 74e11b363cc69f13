#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <ordwell/args_map.hpp>

namespace pacely {

// What a command line asks for in place of a run.
enum class InfoRequest { Help, Version };

// Help when `args` holds the option help or h, else Version for version or V, else none.
[[nodiscard]] std::optional<InfoRequest> info_request(const ordwell::ArgsMap& args);

// The usage text: what pacely does, every setting with its default, the script format, the exit
// statuses and an example; every line ends with LF.
[[nodiscard]] std::string help_text();

// The settings whose option needs a value, in the order of the one list of settings.
[[nodiscard]] std::span<const std::string_view> settings_taking_a_value() noexcept;

// "pacely <version>" and LF, the version being the project's.
[[nodiscard]] std::string version_line();

// Writes the text asked for to standard output; the exit status: success, or startup_error when
// standard output could not take it.
[[nodiscard]] int write_info(InfoRequest request);

} // namespace pacely
