#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "timing/waiter.hpp"

namespace pacely {

// Waits on one steady clock from a start: each wait ends once the sum of all waits so far has
// passed since the start, so a late wake-up shortens the next wait instead of delaying every later
// line. A wait that is already due completes at once; never early.
class ClockWaiter final : public Waiter {
public:
    // Due waits in a row between two yields to the executor, as for TimerWaiter's zero waits.
    static constexpr unsigned due_waits_per_yield = 1024;

    // The clock starts now.
    explicit ClockWaiter(boost::asio::any_io_executor executor);
    // The clock started at `start`, e.g. when the process did.
    ClockWaiter(boost::asio::any_io_executor executor, std::chrono::steady_clock::time_point start);
    // Starts the clock afresh: the next waits count from now.
    void restart() noexcept;
    // Starts the clock afresh at `start`, e.g. when the input a conversation waited for arrived.
    void restart_at(std::chrono::steady_clock::time_point start) noexcept;
    // True, with `time` counted, when the wait is already due and not the one that yields.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point start_;
    // Every wait so far, and whether that sum is beyond what the clock can hold.
    WaitTime total_;
    bool beyond_clock_ = false;
    unsigned due_run_ = 0;
};

} // namespace pacely
