#pragma once

#include <string>

#include <boost/json/fwd.hpp>

namespace pacely {

// `v` laid out as Python's json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False) writes it,
// without a final LF: keys in code-point order, floats in their shortest round-trip form.
[[nodiscard]] std::string python_json(const boost::json::value& v);

// A double as Python's repr() writes it: shortest round-trip digits, scientific when the decimal
// exponent is below -4 or at least 16 (1e-05, 1e+16), else fixed with ".0" when whole.
[[nodiscard]] std::string python_float(double d);

// `text` as a JSON string the way Python escapes it with ensure_ascii=False.
[[nodiscard]] std::string python_string(std::string_view text);

// Appends python_string(text) to `out`, reusing its storage.
void append_python_string(std::string& out, std::string_view text);

} // namespace pacely
