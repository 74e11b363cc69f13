#include "timing/rate_waiter.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pauses/pause_plan.hpp"
#include "test_support.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// A clock that moves only when slept on or told to: a sleep jumps to its deadline.
class FakeTime final : public RateTime {
public:
    steady_clock::time_point now() noexcept override { return now_; }
    boost::asio::awaitable<void> sleep_until(steady_clock::time_point deadline) override {
        sleeps.push_back(deadline - origin);
        now_ = std::max(now_, deadline) + oversleep;
        oversleep = nanoseconds(0);
        co_return;
    }
    boost::asio::awaitable<void> yield() override {
        ++yields;
        co_return;
    }
    // A write that took this long, e.g. into a reader that stopped.
    void pass(nanoseconds time) { now_ += time; }
    [[nodiscard]] nanoseconds since_origin() const { return now_ - origin; }

    const steady_clock::time_point origin = steady_clock::time_point() + std::chrono::hours(1);
    std::vector<nanoseconds> sleeps;
    int yields = 0;
    // How late the next sleep wakes, as a busy machine wakes a timer.
    nanoseconds oversleep{0};

private:
    steady_clock::time_point now_ = origin;
};

// Waits `time` as a replay does: at once when due, else through wait().
void wait_on(Waiter& waiter, WaitTime time) {
    if (!waiter.completes_at_once(time))
        testing::run_to_end([&]() -> boost::asio::awaitable<int> {
            co_await waiter.wait(time);
            co_return 0;
        }());
}

PausePlan at_rate(double rate) {
    PausePlan plan;
    plan.rate = rate;
    return plan;
}

TEST(RateWaiter, RateDeadlinesAreAbsoluteAndNeverDrift) {
    FakeTime time;
    RateWaiter waiter(time, Late::Shift, nullptr);
    // 3 lines a second: a third of a second has no exact nanosecond count.
    PlannedPauses pauses(at_rate(3));
    for (int line = 0; line < 3000; ++line) {
        time.pass(nanoseconds(1000)); // the write
        wait_on(waiter, pauses.after_line(10));
    }
    ASSERT_EQ(time.sleeps.size(), 3000U);
    EXPECT_EQ(time.sleeps[0], nanoseconds(333'333'333));
    EXPECT_EQ(time.sleeps[1], nanoseconds(666'666'666));
    EXPECT_EQ(time.sleeps[2], nanoseconds(1'000'000'000));
    EXPECT_EQ(time.sleeps.back(), std::chrono::seconds(1000));
}

TEST(RateWaiter, SpeedMultipliesTheRate) {
    FakeTime time;
    RateWaiter waiter(time, Late::Shift, nullptr);
    TaskTiming timing;
    timing.controls.speed = 4;
    WaiterStack stack(waiter, timing);
    PlannedPauses pauses(at_rate(100));
    for (int line = 0; line < 400; ++line)
        wait_on(stack.waiter(), pauses.after_line(1));
    EXPECT_EQ(time.sleeps.back(), std::chrono::seconds(1));
}

// At 100 lines a second, line 10's write takes 1 s: the reader stopped.
struct Stall {
    std::vector<nanoseconds> sleeps;
    nanoseconds end;
    Lateness lateness;
};

Stall stall_at_100_per_second(Late late) {
    FakeTime time;
    Stall out;
    RateWaiter waiter(time, late, &out.lateness);
    PlannedPauses pauses(at_rate(100));
    for (int line = 0; line < 300; ++line) {
        if (line == 10)
            time.pass(std::chrono::seconds(1));
        wait_on(waiter, pauses.after_line(1));
    }
    out.sleeps = time.sleeps;
    out.end = time.since_origin();
    return out;
}

TEST(RateWaiter, CatchUpKeepsEveryDeadline) {
    const Stall run = stall_at_100_per_second(Late::CatchUp);
    // The stall ends at 1.1 s: the lines due from 110 ms to then go at once, the first 990 ms
    // late, and the 300th is on time.
    EXPECT_EQ(run.sleeps.size(), 300U - 100U);
    EXPECT_EQ(run.end, std::chrono::seconds(3));
    EXPECT_EQ(run.lateness.lines(), 300U);
    EXPECT_EQ(run.lateness.late_lines(), 99U);
    EXPECT_EQ(run.lateness.largest(), milliseconds(990));
}

TEST(RateWaiter, ShiftRestartsTheScheduleFromTheLateLine) {
    const Stall run = stall_at_100_per_second(Late::Shift);
    // Only the late line goes at once; every later one keeps the rate from it, so no burst
    // follows the stall and the run ends a stall later.
    EXPECT_EQ(run.sleeps.size(), 299U);
    EXPECT_EQ(run.sleeps[10], milliseconds(1100) + milliseconds(10));
    for (std::size_t i = 11; i < run.sleeps.size(); ++i)
        ASSERT_EQ(run.sleeps[i] - run.sleeps[i - 1], milliseconds(10)) << i;
    EXPECT_EQ(run.end, milliseconds(3000 + 990));
    EXPECT_EQ(run.lateness.late_lines(), 1U);
    EXPECT_EQ(run.lateness.largest(), milliseconds(990));
}

TEST(RateWaiter, ShiftLetsLatenessUpTo1MsCatchUp) {
    FakeTime time;
    Lateness lateness;
    RateWaiter waiter(time, Late::Shift, &lateness);
    PlannedPauses pauses(at_rate(10'000));
    // Every write takes 150 us at 100 us a line: lateness grows by 50 us a line until it passes
    // 1 ms, at the 21st, where the schedule moves on; nothing ever sleeps.
    for (int line = 0; line < 100; ++line) {
        time.pass(std::chrono::microseconds(150));
        wait_on(waiter, pauses.after_line(1));
    }
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(lateness.late_lines(), 4U);
    EXPECT_EQ(lateness.largest(), std::chrono::microseconds(1050));
}

TEST(RateWaiter, ShiftCatchesUpOnItsOwnLateWaking) {
    FakeTime time;
    Lateness lateness;
    RateWaiter waiter(time, Late::Shift, &lateness);
    PlannedPauses pauses(at_rate(1000));
    for (int line = 0; line < 100; ++line) {
        // The tenth sleep wakes 20 ms late: not the reader's doing, so the deadlines stay.
        if (line == 9)
            time.oversleep = milliseconds(20);
        wait_on(waiter, pauses.after_line(1));
    }
    EXPECT_EQ(time.sleeps.size(), 100U - 20U);
    EXPECT_EQ(time.since_origin(), milliseconds(100));
    EXPECT_EQ(lateness.largest(), milliseconds(20));
}

TEST(RateWaiter, DueWaitsYieldNowAndThen) {
    FakeTime time;
    RateWaiter waiter(time, Late::CatchUp, nullptr);
    time.pass(std::chrono::hours(1));
    for (unsigned i = 0; i < 3 * RateWaiter::due_waits_per_yield; ++i)
        wait_on(waiter, WaitTime{1});
    EXPECT_EQ(time.yields, 3);
    EXPECT_TRUE(time.sleeps.empty());
}

TEST(RateWaiter, RestartCountsFromNow) {
    FakeTime time;
    RateWaiter waiter(time, Late::Shift, nullptr);
    wait_on(waiter, WaitTime{100});
    time.pass(milliseconds(50));
    waiter.restart();
    wait_on(waiter, WaitTime{100});
    EXPECT_EQ(time.sleeps.back(), milliseconds(250));
}

TEST(PlannedPauses, BurstGroupsLinesAndKeepsTheRate) {
    PausePlan plan = at_rate(30);
    plan.burst = 3;
    PlannedPauses pauses(plan);
    std::vector<WaitTime> got;
    for (int line = 0; line < 7; ++line)
        got.push_back(pauses.after_line(5));
    const WaitTime group{100};
    EXPECT_EQ(got, (std::vector<WaitTime>{{}, {}, group, {}, {}, group, {}}));
    pauses.restart();
    EXPECT_EQ(pauses.after_line(5), WaitTime{});
}

TEST(PlannedPauses, ByteRateDuesEachLineOnceTheBytesBeforeItWereDue) {
    PausePlan plan;
    plan.byte_rate = 1000;
    PlannedPauses pauses(plan);
    EXPECT_EQ(pauses.after_line(10), WaitTime{10});
    EXPECT_EQ(pauses.after_line(1), WaitTime{1});
    EXPECT_EQ(pauses.after_line(1001), WaitTime{1001});
}

TEST(PlannedPauses, BurstWithoutARateDrawsOnePausePerGroup) {
    PausePlan plan;
    plan.burst = 2;
    plan.shape = PauseShape{.dist = PauseDist::Constant, .value_ms = 7};
    plan.seed = 1;
    PlannedPauses pauses(plan);
    std::vector<WaitTime> got;
    for (int line = 0; line < 4; ++line)
        got.push_back(pauses.after_line(1));
    EXPECT_EQ(got, (std::vector<WaitTime>{{}, {7}, {}, {7}}));
}

TEST(PlannedPauses, SeededUniformMatchesTheSeededPauses) {
    PausePlan plan;
    plan.delay_min_ms = 3;
    plan.delay_max_ms = 90;
    plan.seed = 42;
    PlannedPauses pauses(plan);
    SeededPauses reference(42);
    for (int line = 0; line < 100; ++line)
        ASSERT_EQ(pauses.after_line(1), WaitTime{reference.draw_ms(3, 90)});
}

TEST(PlannedPauses, ExponentialAtARateGivesThatMeanGap) {
    PausePlan plan = at_rate(200);
    plan.shape = PauseShape{.dist = PauseDist::Exponential};
    plan.seed = 7;
    PlannedPauses pauses(plan);
    double sum_ms = 0;
    constexpr int lines = 200'000;
    for (int line = 0; line < lines; ++line) {
        const WaitTime w = pauses.after_line(1);
        sum_ms += static_cast<double>(w.ms) + static_cast<double>(w.fraction.count()) / 1e6;
    }
    EXPECT_NEAR(sum_ms / lines, 5.0, 0.05);
}

TEST(PlannedPauses, RefusesABrokenPlan) {
    PausePlan no_burst;
    no_burst.burst = 0;
    EXPECT_THROW(PlannedPauses{no_burst}, std::invalid_argument);
    PausePlan both = at_rate(1);
    both.byte_rate = 1;
    EXPECT_THROW(PlannedPauses{both}, std::invalid_argument);
    PausePlan unseeded;
    unseeded.shape = PauseShape{.dist = PauseDist::Exponential, .mean_ms = 1};
    EXPECT_THROW(PlannedPauses{unseeded}, std::invalid_argument);
}

TEST(Lateness, CountsLateLinesAndFindsTheQuantile) {
    Lateness lateness;
    for (int us = 1; us <= 1000; ++us)
        lateness.note(std::chrono::microseconds(us));
    lateness.note(milliseconds(-3));
    lateness.note(milliseconds(1500));
    EXPECT_EQ(lateness.lines(), 1002U);
    EXPECT_EQ(lateness.late_lines(), 1U);
    EXPECT_EQ(lateness.largest(), milliseconds(1500));
    // The 992nd line of 1002 (the one that came early counts as on time), to the microsecond.
    EXPECT_EQ(lateness.quantile(0.99), nanoseconds(991'999));
    EXPECT_EQ(lateness.quantile(1.0), milliseconds(1500));
    EXPECT_EQ(Lateness{}.quantile(0.99), nanoseconds(0));
}

TEST(Lateness, LongLatenessKeepsItsPrecision) {
    Lateness lateness;
    lateness.note(milliseconds(5000));
    lateness.note(milliseconds(5001));
    const auto p = lateness.quantile(0.5);
    EXPECT_GE(p, milliseconds(5000));
    EXPECT_LE(p, milliseconds(5000 + 5000 / 128));
}

} // namespace
} // namespace pacely
