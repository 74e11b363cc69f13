#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "timing/thread_sleep.hpp"
#include "timing/wait_time.hpp"

namespace pacely {

// What a replay waits on; tests record the waits instead.
class Waiter {
public:
    virtual ~Waiter() = default;
    // True when a wait of `time` is over by the time this returns, and so counted, so that the
    // caller skips wait(): a coroutine frame per zero wait would cost more than writing the line.
    // A waiter that sleeps on its thread sleeps here, and is false only when a stop cut it short.
    [[nodiscard]] virtual bool completes_at_once(WaitTime /*time*/) noexcept { return false; }
    // Completes once `time` has passed; may complete at once for a zero wait.
    [[nodiscard]] virtual boost::asio::awaitable<void> wait(WaitTime time) = 0;
};

// Waits on a steady timer of the task's executor, or with a ThreadSleep on the thread itself;
// zero waits complete at once, but for a yield to the executor now and then. Fails (throws) only
// if the wait is cancelled, or the sleep cut short by a stop (operation_aborted).
class TimerWaiter final : public Waiter {
public:
    // Consecutive zero waits between two yields to the executor. A yield may wake the other
    // worker, tens of microseconds; once per 1024 lines keeps that out of a zero-pause replay.
    static constexpr unsigned zero_waits_per_yield = 1024;
    // The longest single arming of the timer; longer waits re-arm it until they have passed.
    static constexpr std::chrono::hours longest_arm{24};

    explicit TimerWaiter(boost::asio::any_io_executor executor);
    // Sleeps with `sleep`, which outlives the waiter, instead of the timer.
    TimerWaiter(boost::asio::any_io_executor executor, ThreadSleep& sleep);
    // A zero wait, unless it is the one in zero_waits_per_yield that yields; with a ThreadSleep,
    // any wait up to longest_arm, slept through here.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    [[nodiscard]] boost::asio::awaitable<void>
    wait_until(std::chrono::steady_clock::time_point deadline);

    boost::asio::any_io_executor executor_;
    // Made on the first wait through it: a task that sleeps on its thread never starts the
    // runtime's reactor.
    std::optional<boost::asio::steady_timer> timer_;
    ThreadSleep* sleep_ = nullptr;
    unsigned zero_run_ = 0;
};

} // namespace pacely
