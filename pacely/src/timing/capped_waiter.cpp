#include "timing/capped_waiter.hpp"

namespace pacely {

WaitTime capped_wait(WaitTime time, WaitTime longest) noexcept {
    if (time.ms > longest.ms || (time.ms == longest.ms && time.fraction > longest.fraction))
        return longest;
    return time;
}

bool CappedWaiter::completes_at_once(WaitTime time) noexcept {
    return inner_.completes_at_once(capped_wait(time, longest_));
}

boost::asio::awaitable<void> CappedWaiter::wait(WaitTime time) {
    co_await inner_.wait(capped_wait(time, longest_));
}

} // namespace pacely
