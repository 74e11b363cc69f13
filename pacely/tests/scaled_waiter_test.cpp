#include "timing/scaled_waiter.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {

// For the messages of failed checks; found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const WaitTime& t) {
    return os << t.ms << " ms + " << t.fraction.count() << " ns";
}

namespace {

using std::chrono::nanoseconds;

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

struct ScaleCase {
    WaitTime time;
    double speed;
    WaitTime scaled;
};

const ScaleCase scale_cases[] = {
    {{1000}, 2.0, {500}},
    {{1000}, 0.5, {2000}},
    {{1500}, 1.5, {1000}},
    // Fractions of a millisecond are kept, rounded up to a nanosecond.
    {{1}, 3.0, {0, nanoseconds(333334)}},
    {{2}, 3.0, {0, nanoseconds(666667)}},
    {{3}, 3.0, {1}},
    {{0, nanoseconds(500000)}, 0.25, {2}},
    {{1}, 1e300, {0, nanoseconds(1)}},
    {{0}, 7.0, {0}},
    {{5, nanoseconds(7)}, 1.0, {5, nanoseconds(7)}},
    // Beyond the longest wait: the longest wait, not an overflow.
    {{top}, 0.5, longest_wait},
    {{1}, 1e-300, longest_wait},
    {{top}, 2.0, {top / 2, nanoseconds(500000)}},
};

TEST(ScaledWait, DividesKeepingTheFraction) {
    for (const auto& c : scale_cases)
        EXPECT_EQ(scaled_wait(c.time, c.speed), c.scaled) << c.time << " at speed " << c.speed;
}

// Whole speeds with quotients near, at and between whole nanoseconds and milliseconds, and
// totals near the ends of what the integer division takes.
TEST(ScaledWait, WholeSpeedsGiveTheLongDoubleQuotient) {
    const double speeds[] = {2.0, 3.0, 7.0, 60.0, 1000.0, 1e6, 999'999'937.0, 1e12, 4e12};
    const WaitTime totals[] = {{0, nanoseconds(1)},
                               {0, nanoseconds(59)},
                               {0, nanoseconds(60)},
                               {0, nanoseconds(999999)},
                               {1},
                               {1, nanoseconds(1)},
                               {59, nanoseconds(999999)},
                               {60},
                               {3'600'000},
                               {1'000'000, nanoseconds(7)},
                               {999'999'937, nanoseconds(999'999'937 % ns_per_ms)},
                               {2'305'843'009'213, nanoseconds(693'951)},
                               {2'305'843'009'213, nanoseconds(693'952)},
                               {top / 60 * 60},
                               {top}};
    int whole = 0;
    for (const double speed : speeds) {
        for (const WaitTime& total : totals) {
            const auto fast = whole_speed_scaled_wait(total, speed);
            if (fast) {
                ++whole;
                EXPECT_EQ(*fast, long_double_scaled_wait(total, speed))
                    << total << " at speed " << speed;
            }
        }
        // Every total of a stretch of nanoseconds, so that quotients fall on and beside whole ones.
        for (std::uint64_t ns = 999'000; ns < 1'003'000; ++ns) {
            const WaitTime total = wait_of_ns(ns * 7919);
            if (const auto fast = whole_speed_scaled_wait(total, speed)) {
                EXPECT_EQ(*fast, long_double_scaled_wait(total, speed))
                    << total << " at speed " << speed;
            }
        }
    }
    // The integer division does take most of these.
    EXPECT_GT(whole, 80);
    EXPECT_FALSE(whole_speed_scaled_wait({1}, 2.5));
    EXPECT_FALSE(whole_speed_scaled_wait({1}, 0.5));
    EXPECT_FALSE(whole_speed_scaled_wait({1}, 1e300));
    EXPECT_EQ(whole_speed_scaled_wait({120}, 60.0), (WaitTime{2}));
}

TEST(WaitBetween, DifferenceOrZero) {
    EXPECT_EQ(wait_between({1, nanoseconds(200)}, {3, nanoseconds(100)}),
              (WaitTime{1, nanoseconds(999900)}));
    EXPECT_EQ(wait_between({1}, {1, nanoseconds(5)}), (WaitTime{0, nanoseconds(5)}));
    EXPECT_EQ(wait_between({3}, {3}), WaitTime{});
    EXPECT_EQ(wait_between({4}, {3}), WaitTime{});
    EXPECT_EQ(wait_between({0}, {top}), WaitTime{top});
}

// Records the whole of each wait.
class ExactWaiter final : public Waiter {
public:
    boost::asio::awaitable<void> wait(WaitTime time) override {
        waits.push_back(time);
        co_return;
    }
    std::vector<WaitTime> waits;
};

std::vector<WaitTime> waits_at(double speed, const std::vector<WaitTime>& asked) {
    ExactWaiter inner;
    ScaledWaiter scaled(inner, speed);
    testing::run_to_end([&]() -> boost::asio::awaitable<int> {
        for (const auto& t : asked)
            co_await scaled.wait(t);
        co_return 0;
    }());
    return inner.waits;
}

TEST(ScaledWaiter, LongRunsDoNotDrift) {
    // 3000 waits of 1 ms at speed 3 come to exactly one second.
    const auto waits = waits_at(3.0, std::vector<WaitTime>(3000, WaitTime{1}));
    ASSERT_EQ(waits.size(), 3000U);
    std::uint64_t total_ns = 0;
    for (const auto& w : waits) {
        EXPECT_EQ(w.ms, 0U);
        EXPECT_TRUE(w.fraction == nanoseconds(333333) || w.fraction == nanoseconds(333334)) << w;
        total_ns += static_cast<std::uint64_t>(w.fraction.count());
    }
    EXPECT_EQ(total_ns, 1'000'000'000U);
}

TEST(ScaledWaiter, SpeedOnePassesWaitsUnchanged) {
    const std::vector<WaitTime> asked{{0}, {250}, {0}, {top}, {top}, {3, nanoseconds(9)}};
    EXPECT_EQ(waits_at(1.0, asked), asked);
}

TEST(ScaledWaiter, ZeroStaysZeroAndHugeWaitsDoNotOverflow) {
    EXPECT_EQ(waits_at(2.0, {{0}, {10}, {0}}), (std::vector<WaitTime>{{0}, {5}, {0}}));
    // Twice the longest wait at half speed: the running total starts afresh.
    EXPECT_EQ(waits_at(0.5, {{top}, {top}, {2}}),
              (std::vector<WaitTime>{longest_wait, longest_wait, {4}}));
}

// Zero waits complete at once; the others must be waited for.
class QuickZeroWaiter final : public Waiter {
public:
    bool completes_at_once(WaitTime time) noexcept override { return time.is_zero(); }
    boost::asio::awaitable<void> wait(WaitTime /*time*/) override { co_return; }
};

TEST(ScaledWaiter, ZeroWaitCompletesAtOnceWhenTheInnerOneDoes) {
    QuickZeroWaiter quick;
    ScaledWaiter over_quick(quick, 2.0);
    EXPECT_TRUE(over_quick.completes_at_once(WaitTime{}));
    EXPECT_FALSE(over_quick.completes_at_once(WaitTime{0, nanoseconds(1)}));
    ExactWaiter exact;
    ScaledWaiter over_exact(exact, 2.0);
    EXPECT_FALSE(over_exact.completes_at_once(WaitTime{}));
}

TEST(ScaledWaiter, SpeedMustBeFiniteAndPositive) {
    ExactWaiter inner;
    for (const double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(ScaledWaiter(inner, bad), std::invalid_argument) << bad;
}

} // namespace
} // namespace pacely
