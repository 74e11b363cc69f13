/*
 * Drives WaiterStack with scripted replays and checks which waits come out at its base, in what
 * order and how long. In most tests the logging waiter at the bottom and the capturing sink append
 * to one Events list, so a single comparison covers both the waits and their place among the
 * writes. The clock test instead builds the stack on an executor and only asks whether waits are
 * already due. The RepeatPasses tests run whole passes over one stack, with a stop or a failure
 * injected at a chosen pass.
 */
#include "timing/waiter_stack.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "output/stopping_sink.hpp"
#include "replay/paced_replay.hpp"
#include "replay/passes.hpp"
#include "replay/script_player.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

using std::chrono::nanoseconds;
using testing::CapturingSink;
using testing::Events;
using testing::LoggingWaiter;
using testing::reader_over;
using testing::run_to_end;

// The waits a stack over a logging waiter hands down for each of `waits`.
Events waits_through(const TaskTiming& timing, std::initializer_list<std::uint64_t> waits) {
    Events events;
    LoggingWaiter base(events);
    WaiterStack stack(base, timing);
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // this full expression ends, so the coroutine has to finish inside run_to_end.
    run_to_end([&]() -> boost::asio::awaitable<int> {
        for (const std::uint64_t ms : waits)
            co_await stack.waiter().wait(WaitTime{ms});
        co_return 0;
    }());
    return events;
}

// The order shows in the numbers: halving first would turn 5000 into 2500 and then 200, and 300
// into 150, instead of 100 for both.
TEST(WaiterStack, CapComesBeforeSpeed) {
    TaskTiming timing;
    timing.controls.speed = 2;
    timing.controls.max_wait = WaitTime{200};
    // 5000 is cut to 200 and then halved; 300 is cut as well; 100 is only halved.
    EXPECT_EQ(waits_through(timing, {5000, 100, 300}), (Events{"wait:100", "wait:50", "wait:100"}));
    timing.controls.max_wait.reset();
    EXPECT_EQ(waits_through(timing, {5000, 100}), (Events{"wait:2500", "wait:50"}));
}

TEST(WaiterStack, CutScriptGapMovesLaterLinesEarlierAndKeepsTheirGaps) {
    TaskTiming timing;
    timing.controls.max_wait = WaitTime{200};
    Events events;
    LoggingWaiter base(events);
    WaiterStack stack(base, timing);
    CapturingSink sink(events);
    // The stamps give gaps of 0, 5000, 100 and 300, and the cap makes them 0, 200, 100 and 200.
    // The wait of 100 before "next" shows that the 4800 cut earlier is not made up later. The
    // malformed line gets no wait, and the gap after it still counts from 5100.
    LineReader lines = reader_over("0,start\n5000,far\n5100,next\nbad\n5400,last\n");
    ASSERT_TRUE(run_to_end(replay_stepped(lines, "script.txt", sink, stack.waiter())));
    EXPECT_EQ(events,
              (Events{"wait:0", "write:start", "wait:200", "write:far", "wait:100", "write:next",
                      "write:Invalid line format: bad", "wait:200", "write:last"}));
}

TEST(WaiterStack, PacedPauseIsDrawnThenCut) {
    TaskTiming timing;
    timing.controls.max_wait = WaitTime{200};
    Events events;
    LoggingWaiter base(events);
    WaiterStack stack(base, timing);
    CapturingSink sink(events);
    SeededPauses pauses(7);
    LineReader lines = reader_over("a\nb\n");
    ASSERT_TRUE(
        run_to_end(replay_with_pause(lines, "app.log", sink, stack.waiter(), pauses, 150, 5000)));
    ASSERT_EQ(events.size(), 4U);
    // Events 1 and 3 are the pauses after each write. The lower bound of 150 is under the cap, so
    // whatever is drawn from 150 to 5000 must end up between 150 and 200.
    for (const std::size_t i : {1U, 3U}) {
        // Skips the five characters of "wait:".
        const auto ms = std::stoull(events[i].substr(5));
        EXPECT_GE(ms, 150U) << events[i];
        EXPECT_LE(ms, 200U) << events[i];
    }
}

TEST(WaiterStack, ClockCountsFromTheRunStartAndAfreshForEachLaterPass) {
    using std::chrono::minutes;
    // The context is never run: the test only calls completes_at_once, so no wait really takes
    // place.
    boost::asio::io_context context;
    TaskTiming timing;
    timing.clock_start = std::chrono::steady_clock::now() - minutes(60);
    timing.controls.max_wait = WaitTime{10 * 60 * 1000};
    timing.schedule = Schedule::Clock;
    WaiterStack stack(context.get_executor(), timing);
    Waiter& waiter = stack.waiter();
    // An hour has passed. Cut to 10 minutes each, four waits of two hours are due by the 40th
    // minute: the schedule moved earlier by what was cut.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(waiter.completes_at_once(WaitTime{2 * 60 * 60 * 1000})) << i;
    // Each true answer also moves the schedule on: this one takes it from 40 to 45 minutes, the
    // next to 55.
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{5 * 60 * 1000}));
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{10 * 60 * 1000}));
    // Due at 65 minutes: not yet, and so not counted; 59 minutes is.
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{10 * 60 * 1000}));
    // 55 + 4 gives 59. Had the refused wait been counted, this would be due at 69 minutes and
    // fail.
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{4 * 60 * 1000}));
    stack.restart();
    // Without the restart this second would be due just after minute 59 of the hour already passed
    // and would complete at once.
    EXPECT_FALSE(waiter.completes_at_once(WaitTime{1000}));
    EXPECT_TRUE(waiter.completes_at_once(WaitTime{}));
}

// A two-line file replayed `repeat` times through a stack over a logging waiter; the stop is
// requested before pass `stop_at_pass` (counting from 1) when it is not 0.
struct Passes {
    Events events;
    ReplayResult result;
    std::uint64_t passes = 0;
};

// `fail_at_pass` makes that pass return an error before it reads or writes anything. Passes count
// from 1, so the default 0 matches none.
Passes repeated(std::uint64_t repeat, std::uint64_t stop_at_pass = 0,
                std::uint64_t fail_at_pass = 0) {
    Passes got;
    std::stop_source stop;
    TaskTiming timing;
    // The stack and the stopping sink get the same token, so one request reaches both waits and
    // writes.
    timing.stop = stop.get_token();
    LoggingWaiter base(got.events);
    WaiterStack stack(base, timing);
    CapturingSink recording(got.events);
    StoppingSink sink(recording, timing.stop);
    SeededPauses pauses(1);
    got.result =
        run_to_end(repeat_passes(repeat, stack, [&]() -> boost::asio::awaitable<ReplayResult> {
            // Counted before the stop and failure checks, so the total includes the pass that was
            // stopped or failed.
            ++got.passes;
            if (got.passes == stop_at_pass)
                stop.request_stop();
            if (got.passes == fail_at_pass)
                co_return ReplayError{boost::asio::error::not_found, "app.log"};
            LineReader lines = reader_over("a\nb\n");
            // Equal bounds leave 3 as the only possible pause, which keeps the expected events
            // exact.
            co_return co_await replay_with_pause(lines, "app.log", sink, stack.waiter(), pauses, 3,
                                                 3);
        }));
    return got;
}

TEST(RepeatPasses, EachPassReadsTheFileAgain) {
    const Passes got = repeated(3);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.passes, 3U);
    // Between two passes a zero wait lets the runtime in.
    const Events pass = {"write:a", "wait:3", "write:b", "wait:3"};
    Events expected = pass;
    for (int i = 0; i < 2; ++i) {
        expected.push_back("wait:0");
        expected.insert(expected.end(), pass.begin(), pass.end());
    }
    EXPECT_EQ(got.events, expected);
}

TEST(RepeatPasses, ZeroRunsUntilTheStopWhichTakesTheNextWrite) {
    const Passes got = repeated(0, 1000);
    EXPECT_EQ(got.passes, 1000U);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().code, boost::asio::error::operation_aborted);
    // 999 whole passes: nothing is written once the stop has come.
    EXPECT_EQ(std::count(got.events.begin(), got.events.end(), "write:a"), 999);
    // The zero wait between passes 999 and 1000 is logged before the stop is requested; pass 1000
    // then adds neither a write nor a wait.
    EXPECT_EQ(got.events.back(), "wait:0");
}

TEST(RepeatPasses, AFailedPassEndsTheRepeats) {
    const Passes got = repeated(5, 0, 2);
    EXPECT_EQ(got.passes, 2U);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().code, boost::asio::error::not_found);
    // The one "write:b" comes from pass 1; passes 3 to 5 never start.
    EXPECT_EQ(std::count(got.events.begin(), got.events.end(), "write:b"), 1);
}

TEST(StoppingWaiter, AfterTheStopNothingReachesTheInnerWaiter) {
    Events events;
    LoggingWaiter base(events);
    std::stop_source stop;
    TaskTiming timing;
    timing.stop = stop.get_token();
    WaiterStack stack(base, timing);
    run_to_end([&]() -> boost::asio::awaitable<int> {
        co_await stack.waiter().wait(WaitTime{5});
        stop.request_stop();
        // Even a zero wait is not reported as complete here, which sends a caller on to wait().
        EXPECT_FALSE(stack.waiter().completes_at_once(WaitTime{}));
        co_await stack.waiter().wait(WaitTime{7});
        co_return 0;
    }());
    EXPECT_EQ(events, (Events{"wait:5"}));
}

} // namespace
} // namespace pacely
