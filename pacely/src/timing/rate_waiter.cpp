#include "timing/rate_waiter.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pacely {
namespace {

using std::chrono::steady_clock;

} // namespace

SteadyRateTime::SteadyRateTime(boost::asio::any_io_executor executor)
    : timer_(std::move(executor)) {}

steady_clock::time_point SteadyRateTime::now() noexcept {
    return steady_clock::now();
}

boost::asio::awaitable<void> SteadyRateTime::sleep_until(steady_clock::time_point deadline) {
    // The timer's own awaitable, with no frame of this function's around it.
    timer_.expires_at(deadline);
    return timer_.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> SteadyRateTime::yield() {
    co_await boost::asio::post(timer_.get_executor(), boost::asio::use_awaitable);
}

RateWaiter::RateWaiter(RateTime& time, Late late, Lateness* lateness) noexcept
    : time_(time), late_(late), lateness_(lateness), start_(time.now()) {}

void RateWaiter::restart() noexcept {
    start_ = time_.now();
    total_ = WaitTime{};
    beyond_clock_ = false;
    due_run_ = 0;
    own_late_ = steady_clock::duration::zero();
}

bool RateWaiter::reachable(WaitTime total) const noexcept {
    return is_reachable(total);
}

steady_clock::time_point RateWaiter::deadline_of(WaitTime total) const noexcept {
    return start_ + std::chrono::milliseconds(total.ms) + total.fraction;
}

void RateWaiter::written(steady_clock::time_point deadline, steady_clock::time_point now,
                         bool woke) noexcept {
    const auto late = std::max(now - deadline, steady_clock::duration::zero());
    if (lateness_ != nullptr)
        lateness_->note(late);
    // Lateness found on waking is this process's own (a timer that fired late, a busy CPU),
    // which catching up repairs; only what the writes added since, the reader's, shifts.
    own_late_ = woke ? late : std::min(own_late_, late);
    // The late line's deadline becomes the moment it goes, and every later one moves with it.
    if (late_ == Late::Shift && late - own_late_ > Lateness::late_after) {
        start_ += late;
        own_late_ = steady_clock::duration::zero();
    }
}

bool RateWaiter::completes_at_once(WaitTime time) noexcept {
    if (beyond_clock_ || due_run_ + 1 == due_waits_per_yield)
        return false;
    WaitTime total = total_;
    if (!add_wait(total, time) || !reachable(total))
        return false;
    const auto deadline = deadline_of(total);
    const auto now = time_.now();
    if (deadline > now)
        return false;
    total_ = total;
    ++due_run_;
    written(deadline, now, false);
    return true;
}

boost::asio::awaitable<void> RateWaiter::wait(WaitTime time) {
    if (!beyond_clock_ && (!add_wait(total_, time) || !reachable(total_)))
        beyond_clock_ = true;
    if (beyond_clock_) {
        // Nothing later comes due in a lifetime; sleep a day at a time so a stop still gets in.
        for (;;)
            co_await time_.sleep_until(time_.now() + TimerWaiter::longest_arm);
    }
    const auto deadline = deadline_of(total_);
    auto now = time_.now();
    bool woke = false;
    if (deadline > now) {
        due_run_ = 0;
        co_await time_.sleep_until(deadline);
        now = time_.now();
        woke = true;
    } else if (++due_run_ >= due_waits_per_yield) {
        due_run_ = 0;
        co_await time_.yield();
        now = time_.now();
        woke = true;
    }
    written(deadline, now, woke);
}

} // namespace pacely
