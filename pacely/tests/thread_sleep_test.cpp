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

// How an hour's wait on a stack that sleeps on its thread ended once a stop came from another
// thread 10 ms in: asked first whether it completes at once, as the replays do, or waited on.
enum class HourEnd { Completed, NotAtOnce, Aborted, Returned };

HourEnd stop_during_an_hour(Schedule schedule, bool ask_first) {
    std::stop_source stop;
    TaskTiming timing;
    timing.schedule = schedule;
    timing.stop = stop.get_token();
    timing.sleeps_on_thread = true;
    const auto began = steady_clock::now();
    return run_to_end([&]() -> boost::asio::awaitable<HourEnd> {
        WaiterStack stack(co_await boost::asio::this_coro::executor, timing);
        Waiter& waiter = stack.waiter();
        // Short waits first, each waited out in full.
        for (int i = 0; i < 3; ++i)
            if (!waiter.completes_at_once(WaitTime{5}))
                co_await waiter.wait(WaitTime{5});
        EXPECT_GE(steady_clock::now() - began, milliseconds(15));
        std::jthread stopper([&stop] {
            std::this_thread::sleep_for(milliseconds(10));
            stop.request_stop();
        });
        const WaitTime hour{
            static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(an_hour).count())};
        if (ask_first)
            co_return waiter.completes_at_once(hour) ? HourEnd::Completed : HourEnd::NotAtOnce;
        try {
            co_await waiter.wait(hour);
        } catch (const boost::system::system_error& e) {
            if (e.code() == boost::asio::error::operation_aborted)
                co_return HourEnd::Aborted;
        }
        co_return HourEnd::Returned;
    }());
}

// The stop cuts the sleep short either way: a wait asked about first is not over, so the replay
// goes on to wait(), which the stop ends; a wait waited on fails as a cancelled one, so that
// nothing after it is written.
TEST(WaiterStack, SleepingOnTheThreadWaitsAndEndsAtAStop) {
    for (const Schedule schedule : {Schedule::Counted, Schedule::Clock}) {
        const bool clock = schedule == Schedule::Clock;
        EXPECT_EQ(stop_during_an_hour(schedule, true), HourEnd::NotAtOnce) << "clock: " << clock;
        EXPECT_EQ(stop_during_an_hour(schedule, false), HourEnd::Aborted) << "clock: " << clock;
    }
}

} // namespace
} // namespace pacely
