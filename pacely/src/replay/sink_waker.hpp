#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "output/line_sink.hpp"
#include "timing/wait_time.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// Passes waits on to another waiter and, while one lasts, calls `sink`'s tick() each time its
// due_at() comes. The wait still ends when the inner one does, so the line's schedule stays as it
// was; only a tick that runs past it makes the line late. A tick that fails ends the wait at once,
// for the sink to fail the next line with it. The inner waiter must wait through the runtime's
// timers, not sleep its thread.
class SinkWaker final : public Waiter {
public:
    SinkWaker(Waiter& inner, LineSink& sink, const boost::asio::any_io_executor& executor)
        : inner_(inner), sink_(sink), strand_(boost::asio::make_strand(executor)), timer_(strand_) {
    }
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override {
        return inner_.completes_at_once(time);
    }
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    // The inner wait and the ticks, the first to end cancelling the other.
    [[nodiscard]] boost::asio::awaitable<void> either(WaitTime time);
    // Ticks the sink at each time it asks for; ends only when a tick fails.
    [[nodiscard]] boost::asio::awaitable<void> ticks();

    Waiter& inner_;
    LineSink& sink_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;
};

} // namespace pacely
