#include "timing/thread_sleep.hpp"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::run_to_end;

constexpr auto an_hour = std::chrono::hours(1);

TEST(ThreadSleep, SleepsToTheDeadlineAndNeverWakesBefore) {
    ThreadSleep sleep{std::stop_token{}};
    const auto deadline = steady_clock::now() + milliseconds(20);
    EXPECT_TRUE(sleep.sleep_until(deadline));
    EXPECT_GE(steady_clock::now(), deadline);
    // A deadline already gone is no sleep at all.
    EXPECT_TRUE(sleep.sleep_until(steady_clock::now() - milliseconds(1)));
}

TEST(ThreadSleep, AStopBeforeOrDuringTheSleepEndsItAtOnce) {
    std::stop_source before;
    before.request_stop();
    ThreadSleep stopped(before.get_token());
    EXPECT_FALSE(stopped.sleep_until(steady_clock::now() + an_hour));

    // From another thread, as the run's deadlines stop it: an hour's sleep must not last.
    std::stop_source during;
    ThreadSleep sleep(during.get_token());
    std::jthread stopper([&during] {
        std::this_thread::sleep_for(milliseconds(10));
        during.request_stop();
    });
    EXPECT_FALSE(sleep.sleep_until(steady_clock::now() + an_hour));
    EXPECT_TRUE(during.stop_requested());
}

// A stack that sleeps on its thread waits each wait out, never less, whichever schedule it keeps;
// a stop from another thread cuts an hour's wait short as a cancelled wait, so that nothing after
// it is written.
TEST(WaiterStack, SleepingOnTheThreadWaitsAndEndsAtAStop) {
    for (const Schedule schedule : {Schedule::Counted, Schedule::Clock}) {
        std::stop_source stop;
        TaskTiming timing;
        timing.schedule = schedule;
        timing.stop = stop.get_token();
        timing.sleeps_on_thread = true;
        const auto began = steady_clock::now();
        const bool aborted = run_to_end([&]() -> boost::asio::awaitable<bool> {
            WaiterStack stack(co_await boost::asio::this_coro::executor, timing);
            Waiter& waiter = stack.waiter();
            for (int i = 0; i < 3; ++i)
                if (!waiter.completes_at_once(WaitTime{5}))
                    co_await waiter.wait(WaitTime{5});
            EXPECT_GE(steady_clock::now() - began, milliseconds(15));
            std::jthread stopper([&stop] {
                std::this_thread::sleep_for(milliseconds(10));
                stop.request_stop();
            });
            try {
                co_await waiter.wait(WaitTime{static_cast<std::uint64_t>(
                    std::chrono::duration_cast<milliseconds>(an_hour).count())});
            } catch (const boost::system::system_error& e) {
                co_return e.code() == boost::asio::error::operation_aborted;
            }
            co_return false;
        }());
        EXPECT_TRUE(aborted) << "clock: " << (schedule == Schedule::Clock);
    }
}

} // namespace
} // namespace pacely
