/*
 * Both calls read the stop token once, up front, so a stop arriving during an inner wait changes
 * nothing here until the next call.
 */
#include "timing/stopping_waiter.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pacely {

bool StoppingWaiter::completes_at_once(WaitTime time) noexcept {
    return !stop_.stop_requested() && inner_.completes_at_once(time);
}

boost::asio::awaitable<void> StoppingWaiter::wait(WaitTime time) {
    if (stop_.stop_requested()) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        // The asked time is dropped, so inner_ never counts it.
        co_return;
    }
    co_await inner_.wait(time);
}

} // namespace pacely
