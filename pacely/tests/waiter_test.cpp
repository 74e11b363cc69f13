#include "timing/waiter.hpp"

#include <chrono>
#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

// Runs a long run of zero waits beside another task that yields at every step.
struct ZeroRun {
    int zero_waits_done = 0;
    int other_steps = 0;
    int other_steps_seen_midway = -1;
    int suspended_waits = 0;
};

ZeroRun run_zero_waits(int zero_waits, bool ask_first) {
    boost::asio::io_context context;
    ZeroRun run;
    auto zeros = [&]() -> boost::asio::awaitable<void> {
        TimerWaiter waiter(context.get_executor());
        for (int i = 0; i < zero_waits; ++i) {
            if (!ask_first || !waiter.completes_at_once(WaitTime{})) {
                ++run.suspended_waits;
                co_await waiter.wait(WaitTime{});
            }
            if (++run.zero_waits_done == zero_waits / 2)
                run.other_steps_seen_midway = run.other_steps;
        }
    };
    auto other = [&]() -> boost::asio::awaitable<void> {
        for (;;) {
            ++run.other_steps;
            co_await boost::asio::post(context.get_executor(), boost::asio::use_awaitable);
            if (run.zero_waits_done == zero_waits)
                co_return;
        }
    };
    boost::asio::co_spawn(context, zeros(), boost::asio::detached);
    boost::asio::co_spawn(context, other(), boost::asio::detached);
    context.run();
    return run;
}

TEST(TimerWaiter, LongRunOfZeroWaitsLetsOtherWorkRun) {
    constexpr int per_yield = static_cast<int>(TimerWaiter::zero_waits_per_yield);
    constexpr int zero_waits = 8 * per_yield;
    // Callers may go straight to wait() or ask completes_at_once() first; both yield alike.
    for (const bool ask_first : {false, true}) {
        const ZeroRun run = run_zero_waits(zero_waits, ask_first);
        EXPECT_EQ(run.zero_waits_done, zero_waits);
        // The other task got its turns while the zeros were still going...
        EXPECT_GE(run.other_steps_seen_midway, 3) << "ask first: " << ask_first;
        // ...but not one per zero wait: most of them complete at once.
        EXPECT_LE(run.other_steps, 2 * 8 + 2) << "ask first: " << ask_first;
        if (ask_first) {
            EXPECT_EQ(run.suspended_waits, 8) << "only the yields go through wait()";
        }
    }
}

TEST(TimerWaiter, RealWaitNeverCompletesAtOnce) {
    boost::asio::io_context context;
    TimerWaiter waiter(context.get_executor());
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{1}));
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{0, std::chrono::nanoseconds(1)}));
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{}));
}

// Running what is ready, timers due included, must leave the wait pending.
TEST(TimerWaiter, LongestWaitDoesNotWrapIntoAnEarlyWake) {
    EXPECT_FALSE(testing::longest_wait_wakes<TimerWaiter>());
}

} // namespace
} // namespace pacely
