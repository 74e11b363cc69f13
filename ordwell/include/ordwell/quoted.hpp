#pragma once

#include <string>
#include <string_view>

// How every message of pacely and of ordwell shows a name (a file name, a setting's value) or
// outside text: on one line and unmistakable. Other quoted forms belong beside this one.
namespace ordwell {

// `text` between double quotes, with \ and " escaped, \0 \t \r \n, and \u{hex} for a character
// that is not printable or is a combining mark; a byte that is not UTF-8 shows as U+FFFD.
[[nodiscard]] std::string quoted(std::string_view text);

// quoted(), but a byte that is not UTF-8 shows as \xhh, two hex digits: for text that is bytes
// (a program's arguments or input), so that texts that differ in such bytes show apart.
[[nodiscard]] std::string quoted_bytes(std::string_view text);

// A name as messages show it: `text` itself when quoted() would only put quotes around it, else
// quoted(text), so the message stays one line and sends nothing to a terminal but text.
[[nodiscard]] std::string shown_name(std::string_view text);

} // namespace ordwell
