#pragma once

// The exit status of Config::run and exit_with when the command line or the settings are wrong.
namespace ordwell::exit_status {

inline constexpr int startup_error = 1;

} // namespace ordwell::exit_status
