#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "pauses/pause_plan.hpp"
#include "replay/player.hpp"
#include "timing/lateness.hpp"
#include "timing/rate_waiter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Writes each line of `lines` to `out` with one LF, then waits the pause `pauses` gives for it.
// Fails with the first read or write error, naming `subject` or the sink (or the line of
// `subject` that can't take a json stamp); nothing follows a failure.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_with_pauses(LineReader& lines, const std::string& subject, LineSink& out, Waiter& waiter,
                   LinePauses& pauses, bool whole_blocks = false);

// Lines written to standard output with the pauses `plan` sets: with a rate on its absolute
// deadlines (see RateWaiter), one schedule across every pass, else each pause counted from the
// last; held back and written together until a pause waits. Of a file it plays lines
// `first_line`, `first_line` + `every`, ... counting from 0. Fails as replay_with_pauses does.
class RatePlayer final : public Player {
public:
    // The lateness of the rate's lines is counted into `lateness` if given; the rate's schedule
    // starts at `schedule_start` if given, else when the task does.
    RatePlayer(const PausePlan& plan, Late late, Lateness* lateness, std::uint64_t first_line = 0,
               std::uint64_t every = 1,
               std::optional<std::chrono::steady_clock::time_point> schedule_start = std::nullopt,
               bool json_stamp = false);
    [[nodiscard]] Batching batching() const noexcept override { return Batching::On; }
    [[nodiscard]] bool whole_blocks() const noexcept override { return whole_blocks_; }
    [[nodiscard]] Waiter& line_waiter(WaiterStack& task_waiters,
                                      boost::asio::any_io_executor executor,
                                      const TaskTiming& timing) override;
    [[nodiscard]] ReplayResult start_pass(LineReader& lines, const std::string& subject,
                                          bool first) override;
    [[nodiscard]] boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                            const std::string& subject,
                                                            LineSink& out, LineSink& err,
                                                            Waiter& waiter) override;

private:
    bool paced_;
    Late late_;
    Lateness* lateness_;
    std::uint64_t first_line_;
    std::uint64_t every_;
    std::optional<std::chrono::steady_clock::time_point> schedule_start_;
    bool whole_blocks_;
    PlannedPauses pauses_;
    std::optional<SteadyRateTime> time_;
    std::optional<RateWaiter> rate_;
    std::optional<WaiterStack> on_rate_;
};

} // namespace pacely
