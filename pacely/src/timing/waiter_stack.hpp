#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>

#include "timing/capped_waiter.hpp"
#include "timing/clock_waiter.hpp"
#include "timing/scaled_waiter.hpp"
#include "timing/schedule.hpp"
#include "timing/stopping_waiter.hpp"
#include "timing/thread_sleep.hpp"
#include "timing/wait_time.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// The user's controls every replay's waits honour, whatever it replays.
struct WaitControls {
    // Every wait is divided by it; finite and above 0.
    double speed = 1.0;
    // No single wait is longer, before `speed` divides it; none for no cap.
    std::optional<WaitTime> max_wait;
};

// How one task keeps time, chosen once for it by the run driver.
struct TaskTiming {
    WaitControls controls;
    // Each wait counted from the last, or every wait up to its time on one clock.
    Schedule schedule = Schedule::Counted;
    // Where the clock of the first pass starts, so that the start-up counts; none for when the
    // stack is built. Later passes start theirs when the previous pass ends.
    std::optional<std::chrono::steady_clock::time_point> clock_start;
    // Once a stop is requested, the task ends at its next wait; a token without a source never
    // stops.
    std::stop_token stop;
    // The task is alone on its runtime's one thread and waits for nothing but time: each wait
    // sleeps that thread to its deadline (ThreadSleep), which a stop still cuts short, in place
    // of the runtime's timers.
    bool sleeps_on_thread = false;
};

// The waiters one task waits through, outermost first: the stop, the cap, the speed, and a
// timer or, for Schedule::Clock, one clock from the start of the pass, either of them sleeping
// on the thread when the timing says so. Neither copied nor moved, as each waiter holds the next.
class WaiterStack {
public:
    // Over a timer or the clock of `executor`, as `timing` says.
    WaiterStack(boost::asio::any_io_executor executor, const TaskTiming& timing);
    // Over `base` instead of a timer or clock, e.g. a rate's own deadlines or a test's waiter.
    WaiterStack(Waiter& base, const TaskTiming& timing);
    WaiterStack(const WaiterStack&) = delete;
    WaiterStack& operator=(const WaiterStack&) = delete;

    // The outermost waiter, the one a replay waits on.
    [[nodiscard]] Waiter& waiter() noexcept { return *top_; }
    // For a pass after the first: the clock, if there is one, starts afresh.
    void restart() noexcept;
    // The clock, if there is one, starts afresh at `start`: the next waits count from then.
    void restart_at(std::chrono::steady_clock::time_point start) noexcept;

private:
    void stack_up(Waiter& base, const TaskTiming& timing);

    // The base waiters on the heap, only the one in use made: every task holds a stack, and one
    // over a rate's own deadlines uses none of them.
    std::unique_ptr<ThreadSleep> sleep_;
    std::unique_ptr<SleepingWaitClock> sleeping_clock_;
    std::unique_ptr<TimerWaiter> timer_;
    std::unique_ptr<ClockWaiter> clock_;
    std::optional<ScaledWaiter> scaled_;
    std::optional<CappedWaiter> capped_;
    std::optional<StoppingWaiter> stopping_;
    Waiter* top_ = nullptr;
};

} // namespace pacely
