#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "timing/lateness.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// What follows a line written late on a rate's schedule: `Shift` restarts the schedule from it, so
// no credit builds up; `CatchUp` keeps every deadline, so the late lines go at once.
enum class Late { Shift, CatchUp };

// The clock a RateWaiter reads and sleeps on; tests give one whose time they move.
class RateTime {
public:
    virtual ~RateTime() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() noexcept = 0;
    // Completes once `deadline` has come.
    [[nodiscard]] virtual boost::asio::awaitable<void>
    sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Lets the runtime run what else is ready, then completes.
    [[nodiscard]] virtual boost::asio::awaitable<void> yield() = 0;
};

// The steady clock and a timer of `executor`.
class SteadyRateTime final : public RateTime {
public:
    explicit SteadyRateTime(boost::asio::any_io_executor executor);
    [[nodiscard]] std::chrono::steady_clock::time_point now() noexcept override;
    [[nodiscard]] boost::asio::awaitable<void>
    sleep_until(std::chrono::steady_clock::time_point deadline) override;
    [[nodiscard]] boost::asio::awaitable<void> yield() override;

private:
    boost::asio::steady_timer timer_;
};

// Keeps a rate's absolute deadlines: each wait ends once the sum of all waits so far has passed
// since the start, and the line after it is counted into `lateness` (if any) by how long after
// that deadline the wait ended. Under Late::Shift, a line that the writes before it (a slow
// reader) made more than Lateness::late_after late restarts the schedule there; lateness of its
// own waking is caught up. Never early.
class RateWaiter final : public Waiter {
public:
    // Due waits in a row between two yields to the runtime, as for ClockWaiter.
    static constexpr unsigned due_waits_per_yield = 1024;

    // The schedule starts now.
    RateWaiter(RateTime& time, Late late, Lateness* lateness) noexcept;
    // Starts the schedule afresh from now, e.g. for the next pass.
    void restart() noexcept;
    // Counts the schedule from `start`, which may have passed: the lines due since then follow
    // `late`, as lines written late do.
    void start_from(std::chrono::steady_clock::time_point start) noexcept { start_ = start; }
    // True, with `time` counted and the line noted, when the deadline has already come.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    // The deadline after `total`; none beyond what the clock can reach.
    [[nodiscard]] bool reachable(WaitTime total) const noexcept;
    [[nodiscard]] std::chrono::steady_clock::time_point deadline_of(WaitTime total) const noexcept;
    // Counts the line due at `deadline` written at `now`, just after a sleep or yield if `woke`,
    // and shifts the schedule if the reader made it late.
    void written(std::chrono::steady_clock::time_point deadline,
                 std::chrono::steady_clock::time_point now, bool woke) noexcept;

    RateTime& time_;
    Late late_;
    Lateness* lateness_;
    std::chrono::steady_clock::time_point start_;
    WaitTime total_;
    // The lateness still owed to this process's own late waking, not to the reader.
    std::chrono::steady_clock::duration own_late_{};
    bool beyond_clock_ = false;
    unsigned due_run_ = 0;
};

} // namespace pacely
