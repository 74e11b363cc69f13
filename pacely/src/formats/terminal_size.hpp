#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.hpp"

namespace pacely {

// The code of the event that holds a terminal's new size, "COLSxROWS".
inline constexpr std::string_view cast_resize_code = "r";

// The size `text` gives as COLSxROWS, both whole numbers from 1 to 9999 in decimal digits; none
// for anything else.
[[nodiscard]] std::optional<platform::TerminalSize> parse_terminal_size(std::string_view text);

// The size as COLSxROWS: "80x24".
[[nodiscard]] std::string terminal_size_text(platform::TerminalSize size);

} // namespace pacely
