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
    boost::asio::io_context context;
    int zero_waits_done = 0;
    int other_steps = 0;
    int other_steps_seen_midway = -1;
    auto zeros = [&]() -> boost::asio::awaitable<void> {
        TimerWaiter waiter(context.get_executor());
        for (int i = 0; i < 1000; ++i) {
            co_await waiter.wait(WaitTime{});
            if (++zero_waits_done == 500)
                other_steps_seen_midway = other_steps;
        }
    };
    auto other = [&]() -> boost::asio::awaitable<void> {
        for (;;) {
            ++other_steps;
            co_await boost::asio::post(context.get_executor(), boost::asio::use_awaitable);
            if (zero_waits_done == 1000)
                co_return;
        }
    };
    boost::asio::co_spawn(context, zeros(), boost::asio::detached);
    boost::asio::co_spawn(context, other(), boost::asio::detached);
    context.run();
    EXPECT_EQ(zero_waits_done, 1000);
    EXPECT_GT(other_steps_seen_midway, 1);
    // Not a yield per wait: most zero waits complete at once.
    EXPECT_LT(other_steps, 100);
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
