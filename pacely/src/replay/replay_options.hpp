#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "output/line_sink.hpp"
#include "platform/platform.hpp"
#include "replay/line_reader.hpp"
#include "replay/replay_error.hpp"
#include "replay/stamp_rewriter.hpp"
#include "run/run_stop.hpp"
#include "settings/configuration.hpp"
#include "timing/capped_waiter.hpp"
#include "timing/clock_waiter.hpp"
#include "timing/scaled_waiter.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// What every replay honours, whatever it replays.
struct ReplayOptions {
    // Every wait is divided by it; finite and above 0.
    double speed = 1.0;
    // No single wait is longer, before `speed` divides it; none for no cap.
    std::optional<WaitTime> max_wait;
    // Passes over the input, one after the other; 0 for until the run is stopped.
    std::uint64_t repeat = 1;
    // How a replay on a schedule keeps time; replays of pauses always count.
    Schedule schedule = Schedule::Counted;
    // Where the first pass's clock starts, so that the start-up counts; none for when the replay
    // starts. Later passes start theirs when the previous pass ends.
    std::optional<std::chrono::steady_clock::time_point> run_start;
    // Once it is requested, the replay ends at its next wait or write; none for a run that is
    // never stopped.
    const RunStop* stop = nullptr;
    // Stamps in the lines are written anew as it says; none to write them as they are.
    std::optional<TimeRewrite> time_rewrite;
};

// The options of `cfg` for a run that started at `run_start`, stopped by `stop`.
[[nodiscard]] ReplayOptions replay_options_of(const PacelyConfig& cfg,
                                              std::chrono::steady_clock::time_point run_start,
                                              const RunStop* stop);

// `ms` milliseconds, down to a nanosecond; the longest WaitTime beyond it. Requires `ms` >= 0.
[[nodiscard]] WaitTime wait_of_ms(double ms) noexcept;

// The waiters one replay waits through, outermost first: the stop, the cap, the speed, and a
// timer or, for Schedule::Clock, one clock from the start of the pass. Neither copied nor moved,
// as each waiter holds the next.
class WaiterStack {
public:
    // Over a timer or the clock of `executor`, as `schedule` says.
    WaiterStack(boost::asio::any_io_executor executor, const ReplayOptions& options,
                Schedule schedule);
    // Over `base` instead of a timer, e.g. a test's recording waiter.
    WaiterStack(Waiter& base, const ReplayOptions& options);
    WaiterStack(const WaiterStack&) = delete;
    WaiterStack& operator=(const WaiterStack&) = delete;

    // The outermost waiter, the one a replay waits on.
    [[nodiscard]] Waiter& waiter() noexcept { return *top_; }
    // For a pass after the first: the clock, if there is one, starts afresh.
    void restart() noexcept;
    // The clock, if there is one, starts afresh at `start`: the next waits count from then.
    void restart_at(std::chrono::steady_clock::time_point start) noexcept;

private:
    void stack_up(Waiter& base, const ReplayOptions& options);

    std::optional<TimerWaiter> timer_;
    std::optional<ClockWaiter> clock_;
    std::optional<ScaledWaiter> scaled_;
    std::optional<CappedWaiter> capped_;
    std::optional<StoppingWaiter> stopping_;
    Waiter* top_ = nullptr;
};

// One pass of a replay over its input, opened afresh.
using ReplayPass = std::function<boost::asio::awaitable<ReplayResult>()>;

// Runs `pass` `repeat` times, or for 0 without end; between two passes it restarts `waiters`, and
// a zero wait lets the runtime and a stop in. Fails with the first pass that fails.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
repeat_passes(std::uint64_t repeat, WaiterStack& waiters, ReplayPass pass);

} // namespace pacely
