#include "pauses/portable_math.hpp"

#include <bit>
#include <cstdint>
#include <limits>

namespace pacely {
namespace {

// ln 2 split so that k * ln2_hi is exact for any |k| below 2^11.
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double sqrt_half = 0.70710678118654752440;

// 2^k for k from -1022 to 1023, made from its bits.
double power_of_two(int k) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

} // namespace

double portable_log(double x) noexcept {
    auto bits = std::bit_cast<std::uint64_t>(x);
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0) {
        // Subnormal: scaled into the normal range first, by an exact multiplication.
        x *= power_of_two(54);
        bits = std::bit_cast<std::uint64_t>(x);
        exponent = static_cast<int>((bits >> 52) & 0x7FF) - 54;
    }
    // x = m * 2^e with m in [1, 2), then in [sqrt(1/2), sqrt(2)) so that |s| below stays small.
    int e = exponent - 1023;
    double m = std::bit_cast<double>((bits & 0x000F'FFFF'FFFF'FFFFULL) | 0x3FF0'0000'0000'0000ULL);
    if (m > 2 * sqrt_half) {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), with |s| <= 0.1716, so s^2 <= 0.0295 and
    // fourteen terms leave less than 10^-22.
    const double s = (m - 1) / (m + 1);
    const double s2 = s * s;
    double series = 1.0 / 29;
    for (int k = 13; k >= 0; --k)
        series = series * s2 + 1.0 / (2 * k + 1);
    const double de = e;
    return de * ln2_hi + (de * ln2_lo + 2 * s * series);
}

double portable_exp(double x) noexcept {
    if (x != x)
        return x;
    if (x > 709.78)
        return std::numeric_limits<double>::infinity();
    if (x < -745.2)
        return 0.0;
    // x = k ln 2 + r with |r| <= ln 2 / 2; k * ln2_hi is exact, so r keeps its precision.
    const double kd = x * (1 / (ln2_hi + ln2_lo)) + (x < 0 ? -0.5 : 0.5);
    const int k = static_cast<int>(kd);
    const double r = (x - k * ln2_hi) - k * ln2_lo;
    // e^r by its Taylor series: 1/20! * 0.35^20 is below 10^-27.
    double series = 1.0;
    for (int n = 20; n >= 1; --n)
        series = 1.0 + series * r / n;
    // 2^k in two exact steps, so that neither factor leaves the normal range.
    const int half = k / 2;
    return series * power_of_two(half) * power_of_two(k - half);
}

} // namespace pacely
