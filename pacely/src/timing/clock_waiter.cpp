/*
 * Paces waits against a fixed start: each duration is added to a running sum, and the wait ends at
 * start plus sum. completes_at_once settles a wait without a coroutine where it can; when it
 * returns false it has left the sum alone, so wait can count the same time. Both share due_run_,
 * which makes a long run of due waits yield now and then.
 */
#include "timing/clock_waiter.hpp"

#include <cstdint>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace pacely {
namespace {

using std::chrono::steady_clock;

// Both methods that call this first check the sum with is_reachable.
steady_clock::time_point deadline_of(steady_clock::time_point start, WaitTime total) noexcept {
    return start + std::chrono::milliseconds(total.ms) + total.fraction;
}

} // namespace

SteadyWaitClock::SteadyWaitClock(boost::asio::any_io_executor executor)
    : timer_(std::move(executor)) {}

WaitClock::time_point SteadyWaitClock::now() const noexcept {
    return steady_clock::now();
}

boost::asio::awaitable<void> SteadyWaitClock::wait_until(time_point deadline) {
    timer_.expires_at(deadline);
    co_await timer_.async_wait(boost::asio::use_awaitable);
}

WaitClock::time_point SleepingWaitClock::now() const noexcept {
    return steady_clock::now();
}

boost::asio::awaitable<void> SleepingWaitClock::wait_until(time_point deadline) {
    // A stop is reported as the error a cancelled timer gives, so callers see one kind of failure
    // from either clock.
    if (!sleep_.sleep_until(deadline))
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return;
}

bool SleepingWaitClock::sleep_until(time_point deadline) {
    return sleep_.sleep_until(deadline);
}

ClockWaiter::ClockWaiter(boost::asio::any_io_executor executor)
    : ClockWaiter(std::move(executor), steady_clock::now()) {}

// executor_ is declared first and so copied before own_clock_ moves the parameter away; clock_
// likewise relies on own_clock_ being set already.
ClockWaiter::ClockWaiter(boost::asio::any_io_executor executor, steady_clock::time_point start)
    : executor_(executor), own_clock_(std::make_unique<SteadyWaitClock>(std::move(executor))),
      clock_(own_clock_.get()), start_(start) {}

ClockWaiter::ClockWaiter(boost::asio::any_io_executor executor, WaitClock& clock,
                         steady_clock::time_point start)
    : executor_(std::move(executor)), clock_(&clock), start_(start) {}

void ClockWaiter::restart() noexcept {
    restart_at(clock_->now());
}

// The only place that clears beyond_clock_, so a waiter past the clock's range needs a restart to
// become usable again.
void ClockWaiter::restart_at(steady_clock::time_point start) noexcept {
    start_ = start;
    total_ = WaitTime{};
    beyond_clock_ = false;
    due_run_ = 0;
}

bool ClockWaiter::completes_at_once(WaitTime time) noexcept {
    // After 1023 due waits in a row this declines the next one, so that wait() gets it, counts
    // 1024 and posts to the executor.
    if (beyond_clock_ || due_run_ + 1 == due_waits_per_yield)
        return false;
    // Works on a copy, so that a false return leaves total_ as it was.
    WaitTime total = total_;
    if (!add_wait(total, time) || !is_reachable(total))
        return false;
    if (!time.is_zero() && deadline_of(start_, total) > clock_->now()) {
        // A clock that sleeps the thread takes the wait here, without wait()'s coroutine frames.
        if (!clock_->sleep_until(deadline_of(start_, total)))
            return false;
        total_ = total;
        due_run_ = 0;
        return true;
    }
    total_ = total;
    ++due_run_;
    return true;
}

boost::asio::awaitable<void> ClockWaiter::wait(WaitTime time) {
    if (!beyond_clock_ && (!add_wait(total_, time) || !is_reachable(total_)))
        beyond_clock_ = true;
    if (beyond_clock_) {
        // Nothing later can come due in a lifetime; wait a day at a time so the task stays
        // cancellable like any other wait.
        for (;;)
            co_await clock_->wait_until(clock_->now() + TimerWaiter::longest_arm);
    }
    const auto deadline = deadline_of(start_, total_);
    if (deadline <= clock_->now()) {
        // Without this, a long run of due waits would never suspend and would starve other work on
        // the executor.
        if (++due_run_ >= due_waits_per_yield) {
            due_run_ = 0;
            co_await boost::asio::post(executor_, boost::asio::use_awaitable);
        }
        co_return;
    }
    due_run_ = 0;
    co_await clock_->wait_until(deadline);
}

} // namespace pacely
