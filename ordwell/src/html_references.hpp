#pragma once

#include <string>
#include <string_view>

namespace ordwell::detail {

// Decodes HTML character references (named, decimal, hexadecimal) as HTML text content does;
// whatever is not a reference is kept as written. Valid UTF-8 in gives valid UTF-8 out.
[[nodiscard]] std::string decode_html_references(std::string_view text);

} // namespace ordwell::detail
