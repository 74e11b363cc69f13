#pragma once

namespace pacely {

// The natural logarithm of a finite `x` above 0, within a few units in the last place, built only
// from the exponent's bits and IEEE-754 additions, multiplications and divisions in a fixed order,
// so that every platform gives the same bits (the C libraries' log may differ in the last one).
// Requires a finite `x` above 0.
[[nodiscard]] double portable_log(double x) noexcept;

// e to the power `x`, made the same way as portable_log; 0 below -745 and infinity above 709.8.
[[nodiscard]] double portable_exp(double x) noexcept;

} // namespace pacely
