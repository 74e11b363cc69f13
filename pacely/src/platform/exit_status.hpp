#pragma once

#include <ordwell/exit_status.hpp>

// pacely's exit statuses, in one place so that the help text, the man page and the code agree.
namespace pacely::exit_status {

// The run ended normally (the `exit_status` setting may choose another).
inline constexpr int success = 0;
// A start-up error: the settings, a file path or the pause bounds; the message is on stdout.
// The same status as ordwell's own start-up errors.
inline constexpr int startup_error = ordwell::exit_status::startup_error;
// A replay failed after start-up; the message is on standard error.
inline constexpr int task_failed = 2;
// The command to run was not found, as shells report it.
inline constexpr int cannot_start = 127;
// The command to run was found but could not be run (not executable), as shells report it.
inline constexpr int cannot_execute = 126;

} // namespace pacely::exit_status
