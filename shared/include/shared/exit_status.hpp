#pragma once

// The exit statuses of pacely and of ordwell's Config::run, in one place so that the help text,
// the man page and the code agree.
namespace shared::exit_status {

// The run ended normally (pacely's `exit_status` setting may choose another).
inline constexpr int success = 0;
// A start-up error: the settings, a file path or the pause bounds; the message is on stdout.
inline constexpr int startup_error = 1;
// A replay failed after start-up; the message is on standard error.
inline constexpr int task_failed = 2;
// The command to run was not found, as shells report it.
inline constexpr int cannot_start = 127;
// The command to run was found but could not be run (not executable), as shells report it.
inline constexpr int cannot_execute = 126;

} // namespace shared::exit_status
