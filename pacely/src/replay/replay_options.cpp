/*
 * Carries the settings into a replay and governs how it waits and repeats. replay_options_of
 * gathers the options, WaiterStack chains waiters from them over a timer, a clock or a given base,
 * and repeat_passes runs the passes one after another. Between passes it waits through that same
 * chain and then restarts it.
 */
#include "replay/replay_options.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

namespace pacely {

ReplayOptions replay_options_of(const PacelyConfig& cfg,
                                std::chrono::steady_clock::time_point run_start,
                                const RunStop* stop) {
    ReplayOptions options;
    options.run_start = run_start;
    options.speed = cfg.speed;
    if (cfg.max_wait)
        options.max_wait = wait_of_ms(*cfg.max_wait);
    options.repeat = cfg.repeat;
    options.schedule = cfg.schedule;
    options.stop = stop;
    options.time_rewrite = cfg.time_rewrite;
    return options;
}

WaitTime wait_of_ms(double ms) noexcept {
    constexpr double beyond = 18446744073709551616.0; // 2^64
    // Written as a negation so that NaN also ends here, as its cast to an integer below would be
    // undefined.
    if (!(ms < beyond))
        return WaitTime{std::numeric_limits<std::uint64_t>::max(), std::chrono::nanoseconds(0)};
    const double whole = std::floor(ms);
    // Rounded down: a cap never lets a wait through that is longer than asked.
    auto fraction = static_cast<std::int64_t>(std::floor((ms - whole) * 1e6));
    // The product can round up to a full million, which would be a whole millisecond. Normally
    // 2.25 gives 2 ms and 250,000 ns.
    if (fraction > 999'999)
        fraction = 999'999;
    return WaitTime{static_cast<std::uint64_t>(whole), std::chrono::nanoseconds(fraction)};
}

WaiterStack::WaiterStack(boost::asio::any_io_executor executor, const ReplayOptions& options,
                         Schedule schedule) {
    if (schedule == Schedule::Clock && options.run_start)
        stack_up(clock_.emplace(std::move(executor), *options.run_start), options);
    else if (schedule == Schedule::Clock)
        stack_up(clock_.emplace(std::move(executor)), options);
    else
        stack_up(timer_.emplace(std::move(executor)), options);
}

WaiterStack::WaiterStack(Waiter& base, const ReplayOptions& options) {
    stack_up(base, options);
}

void WaiterStack::stack_up(Waiter& base, const ReplayOptions& options) {
    // Built from the inside out, so a wait meets the stop first, then the cap, then the speed: 10
    // s with a cap of 4 s at speed 2 becomes 4 s, then 2 s.
    top_ = &scaled_.emplace(base, options.speed);
    if (options.max_wait)
        top_ = &capped_.emplace(*top_, *options.max_wait);
    if (options.stop != nullptr)
        top_ = &stopping_.emplace(*top_, *options.stop);
}

void WaiterStack::restart() noexcept {
    // A timer or a given base has no start to reset, so this does nothing for them.
    if (clock_)
        clock_->restart();
}

void WaiterStack::restart_at(std::chrono::steady_clock::time_point start) noexcept {
    if (clock_)
        clock_->restart_at(start);
}

boost::asio::awaitable<ReplayResult> repeat_passes(std::uint64_t repeat, WaiterStack& waiters,
                                                   ReplayPass pass) {
    // With repeat 0 the count is never compared. With 3, the block below runs twice, before the
    // second and third passes.
    for (std::uint64_t done = 0; repeat == 0 || done < repeat; ++done) {
        if (done != 0) {
            // Passes over an empty file would otherwise never give the thread back.
            Waiter& waiter = waiters.waiter();
            if (!waiter.completes_at_once(WaitTime{}))
                co_await waiter.wait(WaitTime{});
            // Comes after the zero wait, so that time spent there isn't counted against the new
            // pass.
            waiters.restart();
        }
        if (auto result = co_await pass(); !result)
            co_return result;
    }
    co_return ReplayResult{};
}

} // namespace pacely
