/*
 * Compares portable_log and portable_exp with the C library, first at chosen values and then in
 * sweeps, and pins exact results where a tolerance would hide an error. A last test runs one
 * through the other.
 */
#include "pauses/portable_math.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// Within a few units in the last place of the C library's value, which is close to exact.
void expect_close(double got, double want, double x) {
    // Relative to the wanted value, so it works for tiny and huge results alike. The smallest
    // subnormal added below keeps it above zero when the wanted value is 0.
    const double tolerance = 4 * std::numeric_limits<double>::epsilon() * std::fabs(want);
    EXPECT_NEAR(got, want, tolerance + std::numeric_limits<double>::denorm_min()) << "x = " << x;
}

TEST(PortableLog, MatchesTheLibraryAcrossTheRange) {
    constexpr double cases[] = {1.0,
                                2.0,
                                0.5,
                                0.7071067811865476,
                                1.4142135623730951,
                                1e-300,
                                1e300,
                                1.1e-16,
                                0.999999999999,
                                1.000000000001,
                                4.9e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308};
    for (const double x : cases)
        expect_close(portable_log(x), std::log(x), x);
    EXPECT_EQ(portable_log(1.0), 0.0);
    // Every 53-bit draw's range, as the samplers use it, and well beyond.
    for (double x = 1.0 / 9007199254740992.0; x < 1e20; x *= 1.0137)
        expect_close(portable_log(x), std::log(x), x);
}

TEST(PortableExp, MatchesTheLibraryAcrossTheRange) {
    constexpr double cases[] = {0.0, 1.0, -1.0, 0.34657359, -0.34657359, 709.7, -708.0, 1e-10};
    for (const double x : cases)
        expect_close(portable_exp(x), std::exp(x), x);
    for (double x = -700; x < 700; x += 0.3173)
        expect_close(portable_exp(x), std::exp(x), x);
    EXPECT_EQ(portable_exp(0.0), 1.0);
    // The largest double is about e^709.78, so 709.7 above is still finite and 710 overflows.
    EXPECT_EQ(portable_exp(710.0), std::numeric_limits<double>::infinity());
    // e^-746 is less than half the smallest subnormal, so it rounds to 0.
    EXPECT_EQ(portable_exp(-746.0), 0.0);
}

TEST(PortableMath, LogAndExpUndoEachOther) {
    // A relative error in exp turns into an absolute error in log, hence the 1; the rounding of x
    // itself grows with its size, hence the second term.
    for (double x = -50; x < 50; x += 0.731)
        EXPECT_NEAR(portable_log(portable_exp(x)), x, 1e-14 * (1 + std::fabs(x))) << x;
}

} // namespace
} // namespace pacely
