#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timing/wait_time.hpp"

namespace pacely {

// The first line of a script of the second format.
inline constexpr std::string_view script2_marker = "#pacely script 2";

// Which format a script is read in: today's unless its first line is the marker, or always the
// second.
enum class ScriptFormat { First, Second };

// A time field of the second format: from the start or, for `relative`, from the time of the
// line before, to the nanosecond.
struct ScriptTime {
    WaitTime time;
    bool relative = false;
};

// An optional '+', digits with an optional fraction, and an optional unit: ms (the default), s or
// m. None for anything else, the empty field included, or beyond 2^64 - 1 milliseconds, the
// range of the first format.
[[nodiscard]] std::optional<ScriptTime> parse_script_time(std::string_view field) noexcept;

// `text` with \n \r \t \e \xNN and \\ made their bytes, into `out`; any other backslash stays.
// False when the text ends in \c, which asks for no line end after it.
[[nodiscard]] bool decode_message(std::string_view text, std::string& out);

enum class ScriptStream { Out, Err };

// One line of a script of the second format.
struct ScriptEntry {
    enum class Kind { Skipped, Timed, Malformed };
    Kind kind = Kind::Skipped;
    ScriptTime time;
    ScriptStream stream = ScriptStream::Err;
    // As written, escapes and all: a view into the line.
    std::string_view message;
};

// A comment ('#' first) or a blank line is skipped; TIME,MESSAGE and TIME,out|err,MESSAGE are
// timed; anything else is malformed.
[[nodiscard]] ScriptEntry read_script_line(std::string_view line) noexcept;

// `line` as an "Invalid line format" notice shows it: as it is, or in the quoted form when it
// holds a control byte.
[[nodiscard]] std::string shown_script_line(std::string_view line);

} // namespace pacely
