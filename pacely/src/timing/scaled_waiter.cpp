#include "timing/scaled_waiter.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace pacely {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr WaitTime longest_wait{std::numeric_limits<std::uint64_t>::max(), nanoseconds(0)};

} // namespace

WaitTime scaled_wait(WaitTime time, double speed) noexcept {
    if (speed == 1.0)
        return time;
    // An x86-64 long double holds every 64-bit count exactly; where it is only a double the
    // result is still within a part in 10^16.
    const long double scaled_ms = (static_cast<long double>(time.ms) +
                                   static_cast<long double>(time.fraction.count()) / ns_per_ms) /
                                  static_cast<long double>(speed);
    constexpr long double beyond = 18446744073709551616.0L; // 2^64
    if (!(scaled_ms < beyond))
        return longest_wait;
    const long double whole = std::floor(scaled_ms);
    auto ms = static_cast<std::uint64_t>(whole);
    // Rounded up, so that a scaled wait is never shorter than its share.
    auto fraction = static_cast<std::int64_t>(std::ceil((scaled_ms - whole) * ns_per_ms));
    if (fraction >= ns_per_ms) {
        if (ms == longest_wait.ms)
            return longest_wait;
        ++ms;
        fraction = 0;
    }
    return WaitTime{ms, nanoseconds(fraction)};
}

WaitTime wait_between(WaitTime earlier, WaitTime later) noexcept {
    if (later.ms < earlier.ms || (later.ms == earlier.ms && later.fraction <= earlier.fraction))
        return WaitTime{};
    std::uint64_t ms = later.ms - earlier.ms;
    nanoseconds fraction = later.fraction - earlier.fraction;
    if (fraction.count() < 0) {
        fraction += nanoseconds(ns_per_ms);
        --ms;
    }
    return WaitTime{ms, fraction};
}

ScaledWaiter::ScaledWaiter(Waiter& inner, double speed) : inner_(inner), speed_(speed) {
    if (!std::isfinite(speed) || !(speed > 0))
        throw std::invalid_argument("speed " + std::to_string(speed) + " is not above 0");
}

bool ScaledWaiter::completes_at_once(WaitTime time) noexcept {
    // A zero wait adds nothing to the totals, so it is a zero wait of the inner waiter too.
    if (time.is_zero())
        return inner_.completes_at_once(time);
    WaitTime asked = asked_;
    WaitTime waited = waited_;
    const WaitTime step = advance(asked, waited, time);
    // A step the inner waiter takes at once (a due deadline, or one scaled down to nothing)
    // needs no coroutine frame either.
    if (!inner_.completes_at_once(step))
        return false;
    asked_ = asked;
    waited_ = waited;
    return true;
}

boost::asio::awaitable<void> ScaledWaiter::wait(WaitTime time) {
    co_await inner_.wait(advance(asked_, waited_, time));
}

WaitTime ScaledWaiter::advance(WaitTime& asked, WaitTime& waited, WaitTime time) const noexcept {
    if (!add_wait(asked, time)) {
        // Beyond 2^64 ms in all: start counting afresh; nothing measurable is lost at that scale.
        asked = time;
        waited = WaitTime{};
    }
    const WaitTime target = scaled_wait(asked, speed_);
    const WaitTime step = wait_between(waited, target);
    waited = target;
    return step;
}

} // namespace pacely
