#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include <ordwell/args_map.hpp>

namespace pacely {

// Exit status after a start-up error: the settings, a path check or the delay check.
inline constexpr int exit_startup_error = 1;

// The exit status of a run that ends normally, unless `exit_status` says otherwise.
inline constexpr int exit_normal = 0;

// The program's settings, read from the settings document; each field's key is its name.
struct PacelyConfig {
    std::optional<std::string> out;
    std::optional<std::filesystem::path> out_path;
    std::optional<std::string> err;
    std::optional<std::filesystem::path> err_path;
    // Pause bounds in either order, as written.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> delay;
    std::uint64_t delay_min = 0;
    std::uint64_t delay_max = 0;
    // When present, pauses come from a generator seeded with it instead of the OS.
    std::optional<std::uint64_t> seed;
    // The exit status of a run that ends normally, 0 to 255.
    int exit_status = exit_normal;
    // Every pause and wait is divided by it; finite and above 0.
    double speed = 1.0;

    // `delay` with the smaller bound first; none without `delay`.
    [[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>>
    validate_and_sort_delay() const;
};

// Reads the record from the settings document. Fails on a wrong form for any of its keys with a
// description naming the key, what it expected and what it found; other keys are ignored.
[[nodiscard]] boost::system::result<PacelyConfig>
tag_invoke(boost::json::try_value_to_tag<PacelyConfig>, const boost::json::value& jv);

// The process's command line as an argument map, without aliases. When it can't be had, writes
// "Error loading configuration: " and the reason to standard output and ends the process with
// exit_startup_error.
[[nodiscard]] ordwell::ArgsMap command_line();

// Whether the document asks for itself to be printed: its `print_config` read as a boolean, false
// when absent. Fails, naming the key, for a value that is not a boolean.
[[nodiscard]] boost::system::result<bool> wants_print_config(const boost::json::value& document);

// The settings from the command line and its settings file, checked and normalised. On any error
// it writes one line to standard output and ends the process with exit_startup_error. With
// `print_config` true it writes the finished document instead and ends the process with status 0.
[[nodiscard]] PacelyConfig startup();

// The steps of startup() after reading: `out` then `err` checked with valid_path and turned into
// their paths, `delay` folded into the bounds, and the bounds refused when out of order. Ends the
// process like startup() on failure.
[[nodiscard]] PacelyConfig check_settings(PacelyConfig cfg);

// The path written as `input` when it names an existing regular file (links followed) and holds
// no NUL. Otherwise writes "Invalid file path: " and the quoted input to standard output and
// ends the process.
[[nodiscard]] std::optional<std::filesystem::path> valid_path(std::string_view input);

// `text` between double quotes, with \ and " escaped, \0 \t \r \n, and \u{hex} for a character
// that is not printable or is a combining mark; ordwell::quoted under the program's name.
[[nodiscard]] std::string quoted(std::string_view text);

} // namespace pacely
