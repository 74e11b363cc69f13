#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pty_platform.hpp"
#include "platform/record_platform.hpp"
#include "record/record_command.hpp"
#include "record/redaction.hpp"

namespace pacely {

// The code of the event that holds a terminal's new size, "COLSxROWS".
inline constexpr std::string_view cast_resize_code = "r";

// The size `text` gives as COLSxROWS, both whole numbers from 1 to 9999 in decimal digits; none
// for anything else.
[[nodiscard]] std::optional<platform::TerminalSize> parse_terminal_size(std::string_view text);

// The size as COLSxROWS: "80x24".
[[nodiscard]] std::string terminal_size_text(platform::TerminalSize size);

// The window a recording through a terminal gets: the request's, else this process's terminal's,
// else 80 by 24.
[[nodiscard]] platform::TerminalSize recording_size(const RecordRequest& request);

// The key the header of a recording through a terminal holds, with the comma before it, to go
// inside its closing brace: `, "pacely_pty": "pty"`.
[[nodiscard]] std::string pty_header_field();

// Runs the request's command on terminals of `size` once `file` holds the header, as
// record_command does with pipes, and gives record_command's exit status. `claimed` says that
// the file is the empty one the request claimed in its library, which a failed start removes.
[[nodiscard]] int record_through_pty(const RecordRequest& request, platform::OutputFile& file,
                                     const Redaction& redaction, std::uint64_t start_us,
                                     platform::TerminalSize size, bool claimed);

} // namespace pacely
