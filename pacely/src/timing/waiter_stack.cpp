/*
 * Picks one base waiter for a task, a clock or a timer, on the executor or on the sleeping thread,
 * and wraps it in the speed, the cap and the stop. A wait enters at `top_` and passes down to the
 * base, so the cap acts on the unscaled time and the speed divides what is left: 5 s under a 2 s
 * cap at speed 2 lasts 1 s.
 */
#include "timing/waiter_stack.hpp"

#include <utility>

namespace pacely {

WaiterStack::WaiterStack(boost::asio::any_io_executor executor, const TaskTiming& timing) {
    if (timing.sleeps_on_thread) {
        sleep_ = std::make_unique<ThreadSleep>(timing.stop);
        if (timing.schedule == Schedule::Clock) {
            sleeping_clock_ = std::make_unique<SleepingWaitClock>(*sleep_);
            clock_ = std::make_unique<ClockWaiter>(
                std::move(executor), *sleeping_clock_,
                timing.clock_start.value_or(std::chrono::steady_clock::now()));
            stack_up(*clock_, timing);
        } else {
            timer_ = std::make_unique<TimerWaiter>(std::move(executor), *sleep_);
            stack_up(*timer_, timing);
        }
    } else if (timing.schedule == Schedule::Clock && timing.clock_start) {
        clock_ = std::make_unique<ClockWaiter>(std::move(executor), *timing.clock_start);
        stack_up(*clock_, timing);
    } else if (timing.schedule == Schedule::Clock) {
        clock_ = std::make_unique<ClockWaiter>(std::move(executor));
        stack_up(*clock_, timing);
    } else {
        timer_ = std::make_unique<TimerWaiter>(std::move(executor));
        stack_up(*timer_, timing);
    }
}

WaiterStack::WaiterStack(Waiter& base, const TaskTiming& timing) {
    stack_up(base, timing);
}

// Builds from the inside out, as each wrapper takes the waiter that `top_` names at that moment;
// another order would change which limit applies first.
void WaiterStack::stack_up(Waiter& base, const TaskTiming& timing) {
    top_ = &scaled_.emplace(base, timing.controls.speed);
    if (timing.controls.max_wait)
        top_ = &capped_.emplace(*top_, *timing.controls.max_wait);
    if (timing.stop.stop_possible())
        top_ = &stopping_.emplace(*top_, timing.stop);
}

void WaiterStack::restart() noexcept {
    if (clock_)
        clock_->restart();
}

void WaiterStack::restart_at(std::chrono::steady_clock::time_point start) noexcept {
    if (clock_)
        clock_->restart_at(start);
}

} // namespace pacely
