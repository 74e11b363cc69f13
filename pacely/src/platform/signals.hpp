#pragma once

#include <optional>
#include <string_view>

namespace pacely {

// Signals are numbered as on Linux on every platform; INT, ABRT and SEGV are the ones Windows
// gives a status of its own.
inline constexpr int signal_hup = 1;
inline constexpr int signal_int = 2;
inline constexpr int signal_abrt = 6;
inline constexpr int signal_segv = 11;
inline constexpr int signal_term = 15;
// The largest signal number, the real-time ones included.
inline constexpr int signal_max = 64;

// The number of a signal named with or without "SIG", in any case ("TERM", "sigkill"); none for
// a name that is not a signal's.
[[nodiscard]] std::optional<int> signal_number(std::string_view name) noexcept;

// Whether the signal's default action ends the process; false for those it ignores or that
// stop the process, for the two the C library keeps to itself, and for numbers that are none.
[[nodiscard]] bool ends_process_by_default(int number) noexcept;

} // namespace pacely
