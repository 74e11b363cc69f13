#include "waiter.hpp"

#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace pacely {
namespace {

TEST(TimerWaiter, LongRunOfZeroWaitsLetsOtherWorkRun) {
    constexpr int per_yield = static_cast<int>(TimerWaiter::zero_waits_per_yield);
    constexpr int zero_waits = 8 * per_yield;
    boost::asio::io_context context;
    int zero_waits_done = 0;
    int other_steps = 0;
    int other_steps_seen_midway = -1;
    auto zeros = [&]() -> boost::asio::awaitable<void> {
        TimerWaiter waiter(context.get_executor());
        for (int i = 0; i < zero_waits; ++i) {
            co_await waiter.wait(WaitTime{});
            if (++zero_waits_done == zero_waits / 2)
                other_steps_seen_midway = other_steps;
        }
    };
    auto other = [&]() -> boost::asio::awaitable<void> {
        for (;;) {
            ++other_steps;
            co_await boost::asio::post(context.get_executor(), boost::asio::use_awaitable);
            if (zero_waits_done == zero_waits)
                co_return;
        }
    };
    boost::asio::co_spawn(context, zeros(), boost::asio::detached);
    boost::asio::co_spawn(context, other(), boost::asio::detached);
    context.run();
    EXPECT_EQ(zero_waits_done, zero_waits);
    // The other task got its turns while the zeros were still going...
    EXPECT_GE(other_steps_seen_midway, 3);
    // ...but not one per zero wait: most of them complete at once.
    EXPECT_LE(other_steps, 2 * 8 + 2);
}

TEST(TimerWaiter, LongestWaitDoesNotWrapIntoAnEarlyWake) {
    boost::asio::io_context context;
    bool woke = false;
    auto longest = [&]() -> boost::asio::awaitable<void> {
        TimerWaiter waiter(context.get_executor());
        co_await waiter.wait(WaitTime{~std::uint64_t{0}});
        woke = true;
    };
    boost::asio::co_spawn(context, longest(), boost::asio::detached);
    // Running what is ready, timers due included, must leave the wait pending.
    for (int i = 0; i < 10; ++i)
        context.poll();
    EXPECT_FALSE(woke);
}

} // namespace
} // namespace pacely
