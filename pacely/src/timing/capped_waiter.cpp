/*
 * Both the question and the wait cut the time alike, so their answers agree.
 */
#include "timing/capped_waiter.hpp"

namespace pacely {

bool CappedWaiter::completes_at_once(WaitTime time) noexcept {
    return inner_.completes_at_once(capped_wait(time, longest_));
}

boost::asio::awaitable<void> CappedWaiter::wait(WaitTime time) {
    co_await inner_.wait(capped_wait(time, longest_));
}

} // namespace pacely
