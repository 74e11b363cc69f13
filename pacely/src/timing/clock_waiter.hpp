#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "timing/thread_sleep.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// The clock a ClockWaiter keeps to and the wait for one of its times; tests hand in their own.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;
    [[nodiscard]] virtual time_point now() const noexcept = 0;
    // Completes once `deadline` has come. Fails (throws) only if the wait is cancelled.
    [[nodiscard]] virtual boost::asio::awaitable<void> wait_until(time_point deadline) = 0;
    // Sleeps the thread until `deadline` and is true, for a clock that can; false at once for
    // one that waits only through the runtime, or when a stop cut the sleep short.
    [[nodiscard]] virtual bool sleep_until(time_point /*deadline*/) { return false; }
};

// The steady clock, waited on through a timer of the task's executor.
class SteadyWaitClock final : public WaitClock {
public:
    explicit SteadyWaitClock(boost::asio::any_io_executor executor);
    [[nodiscard]] time_point now() const noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait_until(time_point deadline) override;

private:
    boost::asio::steady_timer timer_;
};

// The steady clock, waited on by sleeping the thread with a ThreadSleep, which outlives it; a
// stop cuts the wait short with operation_aborted.
class SleepingWaitClock final : public WaitClock {
public:
    explicit SleepingWaitClock(ThreadSleep& sleep) noexcept : sleep_(sleep) {}
    [[nodiscard]] time_point now() const noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait_until(time_point deadline) override;
    [[nodiscard]] bool sleep_until(time_point deadline) override;

private:
    ThreadSleep& sleep_;
};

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
    // Keeps to `clock`, which outlives the waiter, from `start`.
    ClockWaiter(boost::asio::any_io_executor executor, WaitClock& clock,
                std::chrono::steady_clock::time_point start);
    // Starts the clock afresh: the next waits count from now.
    void restart() noexcept;
    // Starts the clock afresh at `start`, e.g. when the input a conversation waited for arrived.
    void restart_at(std::chrono::steady_clock::time_point start) noexcept;
    // True, with `time` counted, when the wait is already due and not the one that yields, or
    // when the clock slept the thread to its deadline here.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    boost::asio::any_io_executor executor_;
    // The steady clock the waiter made for itself, unless one was handed in.
    std::unique_ptr<WaitClock> own_clock_;
    WaitClock* clock_;
    std::chrono::steady_clock::time_point start_;
    // Every wait so far, and whether that sum is beyond what the clock can hold.
    WaitTime total_;
    bool beyond_clock_ = false;
    unsigned due_run_ = 0;
};

} // namespace pacely
