#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

// How an option name becomes a key path and how a value text is typed.
namespace ordwell::detail {

// The name split at every full stop, empty segments kept, each segment then decoded as HTML
// character references; never empty.
[[nodiscard]] std::vector<std::string> key_path(std::string_view name);

// The value of an optional sign and one or more ASCII digits, when it fits 32 bits.
[[nodiscard]] std::optional<std::int32_t> read_integer_text(std::string_view text);

// Whether the text is a float text: sign, mantissa and exponent, or inf/infinity/nan.
[[nodiscard]] bool is_float_text(std::string_view text);

// The nearest double of a float text, or nothing when it isn't one or its value isn't finite.
[[nodiscard]] std::optional<double> read_finite_float_text(std::string_view text);

// Whether `text` equals `lower`, a lower-case ASCII text, in any letter case.
[[nodiscard]] bool equals_ignoring_case(std::string_view text, std::string_view lower);

// A value text as a new key holds it: integer, else finite float, else the text itself.
[[nodiscard]] boost::json::value typed_value(std::string_view text);

} // namespace ordwell::detail
