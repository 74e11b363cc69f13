#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes that need not be UTF-8 (a program's arguments, its input) written as UTF-8 text that a
// JSON string holds and a reader can take back byte for byte: each `\` as `\\`, each byte that
// is not part of a well-formed UTF-8 sequence as `\xhh` (two lowercase hex digits), everything
// else as it is.
namespace pacely {

// `bytes` in the escaped form.
[[nodiscard]] std::string escape_bytes(std::string_view bytes);

// The bytes `text` stands for; none when a `\` in it is followed by neither `\` nor `x` and two
// hex digits, or `text` is not UTF-8.
[[nodiscard]] std::optional<std::string> unescape_bytes(std::string_view text);

// The value of the hex digit `c`, in either case; -1 for any other character.
[[nodiscard]] int hex_digit_value(char c) noexcept;

} // namespace pacely
