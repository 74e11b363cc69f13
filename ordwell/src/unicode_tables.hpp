#pragma once

namespace ordwell::detail {

// From the Unicode Character Database: printable is every assigned code point outside the
// categories Cc, Cf, Cs, Co, Zl, Zp and Zs (U+0020 SPACE excepted).
[[nodiscard]] bool is_printable(char32_t c) noexcept;
// General category Mn, Mc or Me.
[[nodiscard]] bool is_combining_mark(char32_t c) noexcept;

} // namespace ordwell::detail
