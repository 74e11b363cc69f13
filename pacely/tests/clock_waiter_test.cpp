#include "timing/clock_waiter.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

using std::chrono::milliseconds;

// A clock that stands still until it is waited on, then wakes `lateness` after the deadline.
class SteppedClock final : public WaitClock {
public:
    explicit SteppedClock(milliseconds lateness) : lateness_(lateness) {}

    [[nodiscard]] time_point now() const noexcept override { return now_; }
    [[nodiscard]] boost::asio::awaitable<void> wait_until(time_point deadline) override {
        asked.push_back(std::chrono::duration_cast<milliseconds>(deadline - time_point{}).count());
        now_ = std::max(now_, deadline) + lateness_;
        co_return;
    }
    void advance(milliseconds by) { now_ += by; }

    // Each deadline waited for, in ms from the clock's zero.
    std::vector<std::int64_t> asked;

private:
    milliseconds lateness_;
    time_point now_{};
};

struct WakeCase {
    std::int64_t lateness_ms;
    // The deadlines of ten waits of 5 ms that are not yet due when they come.
    std::vector<std::int64_t> asked;
};

const WakeCase wake_cases[] = {
    {0, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}},
    {3, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}},
    // A late wake-up makes the next wait due at once, and the one after keeps its own time.
    {7, {5, 15, 25, 35, 45}},
    {12, {5, 20, 35, 50}},
};

// The deadlines ten waits of 5 ms ask `clock` for, asking completes_at_once first or not.
std::vector<std::int64_t> ten_waits(SteppedClock& clock, bool ask_first) {
    boost::asio::io_context context;
    bool early = false;
    auto waits = [&]() -> boost::asio::awaitable<void> {
        ClockWaiter waiter(context.get_executor(), clock, clock.now());
        const auto start = clock.now();
        for (int i = 1; i <= 10; ++i) {
            if (!ask_first || !waiter.completes_at_once(WaitTime{5}))
                co_await waiter.wait(WaitTime{5});
            early = early || clock.now() - start < milliseconds(5 * i);
        }
    };
    boost::asio::co_spawn(context, waits(), boost::asio::detached);
    context.run();
    EXPECT_FALSE(early);
    return clock.asked;
}

TEST(ClockWaiter, KeepsToOneClockAndIsNeverEarly) {
    for (const auto& c : wake_cases) {
        for (const bool ask_first : {true, false}) {
            SteppedClock clock{milliseconds(c.lateness_ms)};
            EXPECT_EQ(ten_waits(clock, ask_first), c.asked)
                << "wake-ups " << c.lateness_ms << " ms late, completes_at_once asked "
                << ask_first;
        }
    }
}

TEST(ClockWaiter, CountsFromItsStartAndAfreshFromARestart) {
    boost::asio::io_context context;
    SteppedClock clock{milliseconds(0)};
    clock.advance(milliseconds(100));
    // Started 12 ms ago, as when the clock starts with the process.
    ClockWaiter waiter(context.get_executor(), clock, clock.now() - milliseconds(12));
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{5}));
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{7}));
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{0, std::chrono::nanoseconds(1)}));

    waiter.restart();
    clock.advance(milliseconds(20));
    int at_once = 0;
    for (int i = 0; i < 4; ++i)
        at_once += waiter.completes_at_once(WaitTime{5}) ? 1 : 0;
    EXPECT_EQ(at_once, 4);
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{50})) << "70 ms on, 20 ms have passed";
    EXPECT_TRUE(clock.asked.empty());
}

TEST(ClockWaiter, UnreachableDeadlineNeverWakes) {
    boost::asio::io_context context;
    ClockWaiter waiter(context.get_executor());
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{~std::uint64_t{0}}));
    EXPECT_FALSE(testing::longest_wait_wakes<ClockWaiter>());
}

} // namespace
} // namespace pacely
