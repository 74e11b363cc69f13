/*
 * Puts a shared stop flag in front of a replay's waits and writes: both wrappers test it afresh
 * before passing a wait or write on to the inner object.
 */
#include "run/run_stop.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pacely {

bool StoppingWaiter::completes_at_once(WaitTime time) noexcept {
    return !stop_.requested() && inner_.completes_at_once(time);
}

boost::asio::awaitable<void> StoppingWaiter::wait(WaitTime time) {
    if (stop_.requested()) {
        // Posting suspends the coroutine although no time is waited; returning directly would let
        // a replay whose waits are due keep its thread.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        co_return;
    }
    co_await inner_.wait(time);
}

boost::system::error_code StoppingSink::write_line(std::string_view prefix, std::string_view text) {
    if (stop_ != nullptr && stop_->requested())
        return boost::asio::error::operation_aborted;
    return inner_.write_line(prefix, text);
}

boost::system::error_code StoppingSink::write_chunk(std::string_view bytes) {
    if (stop_ != nullptr && stop_->requested())
        return boost::asio::error::operation_aborted;
    return inner_.write_chunk(bytes);
}

} // namespace pacely
