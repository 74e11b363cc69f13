#include "timing/waiter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace pacely {
namespace {

constexpr auto longest_arm_ms =
    std::chrono::duration_cast<std::chrono::milliseconds>(TimerWaiter::longest_arm).count();

} // namespace

TimerWaiter::TimerWaiter(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

TimerWaiter::TimerWaiter(boost::asio::any_io_executor executor, ThreadSleep& sleep)
    : executor_(std::move(executor)), sleep_(&sleep) {}

boost::asio::awaitable<void>
TimerWaiter::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (sleep_ != nullptr) {
        if (!sleep_->sleep_until(deadline))
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        co_return;
    }
    if (!timer_)
        timer_.emplace(executor_);
    timer_->expires_at(deadline);
    co_await timer_->async_wait(boost::asio::use_awaitable);
}

bool TimerWaiter::completes_at_once(WaitTime time) noexcept {
    // A zero wait through the timer costs a reactor round trip per line. Completing at once is as
    // good, as long as a long run of zeros still lets the executor run other work: the zero wait
    // that is due to yield is left to wait().
    if (!time.is_zero()) {
        // Sleeping here spares the coroutine frames of wait(), one set for every timed line.
        if (sleep_ == nullptr || time.ms > static_cast<std::uint64_t>(longest_arm_ms))
            return false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(time.ms) + time.fraction;
        if (!sleep_->sleep_until(deadline))
            return false;
        zero_run_ = 0;
        return true;
    }
    if (zero_run_ + 1 == zero_waits_per_yield)
        return false;
    ++zero_run_;
    return true;
}

boost::asio::awaitable<void> TimerWaiter::wait(WaitTime time) {
    if (time.is_zero()) {
        if (++zero_run_ == zero_waits_per_yield) {
            zero_run_ = 0;
            co_await boost::asio::post(executor_, boost::asio::use_awaitable);
        }
        co_return;
    }
    zero_run_ = 0;
    // Milliseconds up to 2^64 - 1 don't fit a clock's duration, so the timer is armed a day at a
    // time, each arming counted from the last deadline so that nothing is lost in between.
    constexpr std::uint64_t arm_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(longest_arm).count();
    auto deadline = std::chrono::steady_clock::now();
    std::uint64_t remaining_ms = time.ms;
    for (;;) {
        const std::uint64_t step_ms = std::min(remaining_ms, arm_ms);
        remaining_ms -= step_ms;
        deadline += std::chrono::milliseconds(step_ms);
        if (remaining_ms == 0)
            deadline += time.fraction;
        co_await wait_until(deadline);
        if (remaining_ms == 0)
            break;
    }
}

} // namespace pacely
