#include "replay/sink_waker.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pacely {

boost::asio::awaitable<void> SinkWaker::wait(WaitTime time) {
    // A sink holding nothing wants no waking until its next line, which comes after this wait.
    if (time.is_zero() || !sink_.due_at()) {
        co_await inner_.wait(time);
        co_return;
    }
    // The two take turns on a strand, as their cancellation needs: the runtime may run the
    // task's handlers on several threads.
    co_await boost::asio::co_spawn(strand_, either(time), boost::asio::use_awaitable);
}

boost::asio::awaitable<void> SinkWaker::either(WaitTime time) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (inner_.wait(time) || ticks());
}

boost::asio::awaitable<void> SinkWaker::ticks() {
    while (const auto due = sink_.due_at()) {
        timer_.expires_at(*due);
        co_await timer_.async_wait(boost::asio::use_awaitable);
        if (sink_.tick())
            co_return;
    }
    // Nothing held: the inner wait ends this one, cancelling the timer.
    timer_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await timer_.async_wait(boost::asio::use_awaitable);
}

} // namespace pacely
