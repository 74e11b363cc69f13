#include "timing/clock_waiter.hpp"

#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pacely {
namespace {

using std::chrono::steady_clock;

// About a century: a deadline further out than this is never reached, and the clock's 64-bit
// nanoseconds could not hold it much further.
constexpr std::uint64_t reachable_ms = 100ULL * 366 * 24 * 3600 * 1000;

steady_clock::time_point deadline_of(steady_clock::time_point start, WaitTime total) noexcept {
    return start + std::chrono::milliseconds(total.ms) + total.fraction;
}

} // namespace

ClockWaiter::ClockWaiter(boost::asio::any_io_executor executor)
    : timer_(std::move(executor)), start_(steady_clock::now()) {}

ClockWaiter::ClockWaiter(boost::asio::any_io_executor executor, steady_clock::time_point start)
    : timer_(std::move(executor)), start_(start) {}

void ClockWaiter::restart() noexcept {
    restart_at(steady_clock::now());
}

void ClockWaiter::restart_at(steady_clock::time_point start) noexcept {
    start_ = start;
    total_ = WaitTime{};
    beyond_clock_ = false;
    due_run_ = 0;
}

bool ClockWaiter::completes_at_once(WaitTime time) noexcept {
    if (beyond_clock_ || due_run_ + 1 == due_waits_per_yield)
        return false;
    WaitTime total = total_;
    if (!add_wait(total, time) || total.ms > reachable_ms)
        return false;
    if (!time.is_zero() && deadline_of(start_, total) > steady_clock::now())
        return false;
    total_ = total;
    ++due_run_;
    return true;
}

boost::asio::awaitable<void> ClockWaiter::wait(WaitTime time) {
    if (!beyond_clock_ && (!add_wait(total_, time) || total_.ms > reachable_ms))
        beyond_clock_ = true;
    if (beyond_clock_) {
        // Nothing later can come due in a lifetime; wait a day at a time so the task stays
        // cancellable like any other wait.
        for (;;) {
            timer_.expires_after(TimerWaiter::longest_arm);
            co_await timer_.async_wait(boost::asio::use_awaitable);
        }
    }
    const auto deadline = deadline_of(start_, total_);
    if (deadline <= steady_clock::now()) {
        if (++due_run_ >= due_waits_per_yield) {
            due_run_ = 0;
            co_await boost::asio::post(timer_.get_executor(), boost::asio::use_awaitable);
        }
        co_return;
    }
    due_run_ = 0;
    timer_.expires_at(deadline);
    co_await timer_.async_wait(boost::asio::use_awaitable);
}

} // namespace pacely
