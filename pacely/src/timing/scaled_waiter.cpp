#include "timing/scaled_waiter.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace pacely {
using std::chrono::nanoseconds;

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
    // The inner wait handed on, not awaited here: every task waiting at once holds its frames.
    return inner_.wait(advance(asked_, waited_, time));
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
