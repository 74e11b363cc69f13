/*
 * Checks the arithmetic of WaitTime, which holds whole milliseconds plus a nanosecond fraction
 * below one millisecond. A table of sums drives add_wait through carries and up to the top of the
 * 64-bit range; further cases cover ordering, capping, the reachable bound and conversion from
 * plain numbers. PrintTo supplies the text that failed expectations show.
 */
#include "timing/wait_time.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

namespace pacely {

// GoogleTest finds this by argument-dependent lookup, so it must stay in pacely itself and not
// move into the unnamed namespace below.
void PrintTo(const WaitTime& time, std::ostream* os) {
    *os << time.ms << " ms + " << time.fraction.count() << " ns";
}

namespace {

using std::chrono::nanoseconds;

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
constexpr nanoseconds almost_ms{ns_per_ms - 1};

struct Sum {
    WaitTime total;
    WaitTime time;
    // None when the sum overflows, leaving the total as it was.
    std::optional<WaitTime> sum;
};

// In the last row each operand is 2^63, so an unchecked 64-bit sum would wrap to exactly 0.
const Sum sums[] = {
    {{}, {}, WaitTime{}},
    {{2, nanoseconds(5)}, {3, nanoseconds(7)}, WaitTime{5, nanoseconds(12)}},
    // The fractions carry a millisecond once they reach one, and only then.
    {{0, almost_ms}, {0, nanoseconds(1)}, WaitTime{1}},
    {{0, almost_ms}, {0, almost_ms}, WaitTime{1, nanoseconds(ns_per_ms - 2)}},
    {{7, nanoseconds(500'000)}, {1, nanoseconds(499'999)}, WaitTime{8, almost_ms}},
    // Up to the longest wait there is room; one nanosecond beyond it there is not.
    {{top - 1, almost_ms}, {1}, longest_wait},
    {{top}, {0, almost_ms}, longest_wait},
    {longest_wait, {0, nanoseconds(1)}, std::nullopt},
    {{top - 1, almost_ms}, {1, nanoseconds(1)}, std::nullopt},
    {{top}, {1}, std::nullopt},
    {{1}, {top}, std::nullopt},
    {{top / 2 + 1}, {top / 2 + 1}, std::nullopt},
};

TEST(AddWait, CarriesTheFractionAndRefusesAnOverflow) {
    for (const Sum& c : sums) {
        WaitTime total = c.total;
        EXPECT_EQ(add_wait(total, c.time), c.sum.has_value()) << ::testing::PrintToString(c.total);
        // For a refused sum value_or falls back to the starting total, which catches a carry or a
        // fraction left half-added.
        EXPECT_EQ(total, c.sum.value_or(c.total))
            << ::testing::PrintToString(c.total) << " + " << ::testing::PrintToString(c.time);
    }
}

TEST(WaitTime, OrdersByMillisecondsThenFraction) {
    EXPECT_LT((WaitTime{1, almost_ms}), WaitTime{2});
    EXPECT_LT(WaitTime{2}, (WaitTime{2, nanoseconds(1)}));
    EXPECT_GT(longest_wait, (WaitTime{top}));
    EXPECT_EQ(capped_wait(longest_wait, WaitTime{top}), WaitTime{top});
    EXPECT_TRUE(is_reachable(WaitTime{reachable_ms, almost_ms}));
    EXPECT_FALSE(is_reachable(WaitTime{reachable_ms + 1}));
}

TEST(WaitOfMs, KeepsTheFractionAndSaturates) {
    EXPECT_EQ(wait_of_ms(200), WaitTime{200});
    EXPECT_EQ(wait_of_ms(0.25), (WaitTime{0, nanoseconds(250'000)}));
    // 1e30 lies far beyond the 64-bit range (about 1.8e19), so it has to be clamped before any
    // conversion to an integer.
    EXPECT_EQ(wait_of_ms(1e30), longest_wait);
    EXPECT_EQ(wait_of_ns(3'000'000'007), (WaitTime{3000, nanoseconds(7)}));
}

} // namespace
} // namespace pacely
