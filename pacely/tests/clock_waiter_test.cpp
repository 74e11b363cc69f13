#include "timing/clock_waiter.hpp"

#include <chrono>
#include <cstdint>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

TEST(ClockWaiter, KeepsToOneClockAndIsNeverEarly) {
    using std::chrono::steady_clock;
    boost::asio::io_context context;
    steady_clock::duration first_wake{};
    steady_clock::duration last_wake{};
    int at_once = 0;
    auto waits = [&]() -> boost::asio::awaitable<void> {
        ClockWaiter waiter(context.get_executor());
        const auto start = steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            if (!waiter.completes_at_once(WaitTime{5}))
                co_await waiter.wait(WaitTime{5});
            if (i == 0)
                first_wake = steady_clock::now() - start;
        }
        last_wake = steady_clock::now() - start;
        // The clock is 50 ms along; a wait whose sum is long past is due at once.
        waiter.restart();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 4; ++i)
            at_once += waiter.completes_at_once(WaitTime{5}) ? 1 : 0;
        at_once += waiter.completes_at_once(WaitTime{50}) ? 1 : 0;
    };
    boost::asio::co_spawn(context, waits(), boost::asio::detached);
    context.run();
    EXPECT_GE(first_wake, std::chrono::milliseconds(5));
    EXPECT_GE(last_wake, std::chrono::milliseconds(50));
    // Generous: ten relative sleeps would each add their own lateness.
    EXPECT_LT(last_wake, std::chrono::milliseconds(50 + 500));
    EXPECT_EQ(at_once, 4) << "the fifth wait, 70 ms on, is not due yet";
}

TEST(ClockWaiter, UnreachableDeadlineNeverWakes) {
    boost::asio::io_context context;
    ClockWaiter waiter(context.get_executor());
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{~std::uint64_t{0}}));
    EXPECT_FALSE(testing::longest_wait_wakes<ClockWaiter>());
}

} // namespace
} // namespace pacely
