#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/terminal_size.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "record/record_command.hpp"
#include "text/redaction.hpp"

namespace pacely {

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
