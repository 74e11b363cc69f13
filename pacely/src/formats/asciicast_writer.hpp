#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pacely {

// The code of this project's own event, just before "x", holding the number (as on Linux) of the
// signal that ended the recorded command; "x" then holds 128 plus it, for players that skip it.
inline constexpr std::string_view cast_signal_code = "signal";

// The code of this project's own event that holds input whose bytes are not UTF-8, escaped as
// escape_bytes() has it; in place of "i", which holds text.
inline constexpr std::string_view cast_input_bytes_code = "ib";

// Microseconds as seconds with six decimals: 1500 is "0.001500".
[[nodiscard]] std::string cast_time(std::uint64_t micros);

// The asciicast v2 header line, LF included: a `width` by `height` terminal, `unix_seconds` as
// its timestamp and `command` (UTF-8) as its command.
[[nodiscard]] std::string cast_header(std::int64_t unix_seconds, std::string_view command,
                                      int width = 80, int height = 24);

// Appends the event line `[time, "code", "text"]` and its LF to `line`; `text` must be UTF-8.
void append_cast_event(std::string& line, std::uint64_t micros, std::string_view code,
                       std::string_view text);

} // namespace pacely
