#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include "input/replay_error.hpp"
#include "pauses/pause_plan.hpp"
#include "platform/exit_status.hpp"
#include "replay/cast_replay.hpp"
#include "replay/paced_replay.hpp"
#include "run/run_plan.hpp"
#include "settings/configuration.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// How one replay task ended: with an exception that escaped it, or with the replay's result.
struct TaskOutcome {
    std::exception_ptr failure;
    ReplayResult result;
};

// A one-line description of the exception that ended a task.
[[nodiscard]] std::string describe_failure(const std::exception_ptr& failure);

// The report line, without its LF, for the first of the two outcomes that is not a success,
// the standard-output task's first; none when both succeeded.
[[nodiscard]] std::optional<std::string> failure_report(const TaskOutcome& out_task,
                                                        const TaskOutcome& err_task);

// The report line, without its LF, for the playback of a recording; none when it succeeded.
// A stand-in's names its command in place of the task: `pacely: git: …`.
[[nodiscard]] std::optional<std::string>
cast_failure_report(const TaskOutcome& cast_task,
                    const std::optional<std::string>& stand_in = std::nullopt);

// The exit status of a playback that ended normally: exit_status when the settings give it,
// else the recording's own when it has one, else exit_status's default.
[[nodiscard]] int cast_exit_status(const PacelyConfig& cfg, std::optional<int> recorded) noexcept;

// The signal a playback that ended normally ends by: the recorded command's, unless the settings
// give exit_status or stop_signal.
[[nodiscard]] std::optional<int> cast_end_signal(const PacelyConfig& cfg,
                                                 const std::optional<CastEnd>& recorded) noexcept;

// The line that was written to standard error.
struct RunFailure {
    std::string report;
    // The error the replay failed with; none when something else failed.
    boost::system::error_code code = {};
};

// How a run ended when nothing failed: its replays ended or `stop_after` came, so that the
// settings' exit status or stop signal applies, or `term_delay` ran out after a termination
// request.
struct RunEnd {
    // The exit status once term_delay ran out; none for every other end.
    std::optional<int> term_status;
    // The status of any other end: exit_status, or a recording's own.
    int exit_status = pacely::exit_status::success;
    // The signal the process ends by in place of exit_status: that of the recorded command.
    std::optional<int> signal;
    // The signal of a termination request that ended the run without term_delay, which the
    // process then ends by, once the summary is written; none for every other end.
    std::optional<int> term_signal;
};

// How long a line being written when `stop_after` or `term_delay` ends the run may still take;
// a reader that takes nothing holds the process no longer, and the line may then be cut.
inline constexpr std::chrono::milliseconds end_grace{1000};

// How the process ends: by `signal` when it has one, else with `exit_status`.
struct ProcessEnd {
    int exit_status = pacely::exit_status::success;
    std::optional<int> signal;
    friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// The end of a process after `ran`: task_failed when it failed, by the termination request's
// signal when one ended it, the term status once term_delay ran out, else by `stop_signal` or the
// run's own signal when there is one, else with the run's exit status.
[[nodiscard]] ProcessEnd process_end_of(const boost::system::result<RunEnd, RunFailure>& ran,
                                        std::optional<int> stop_signal) noexcept;

// Ends the process as `end` says, at once and from any thread, while a replay may still be blocked
// in a write; never returns.
using EndNow = void (*)(ProcessEnd end) noexcept;

// Runs both replays on `runtime`, the standard-output one first, with the calling thread and, if
// worker_threads says two, one more, or with `cast` set the one playback of the recording; blocks
// until they have ended, or until `stop_after` or the end of `term_delay` stops them, and only then
// writes the report, if any, to standard error. Fails when something was reported; a replay cut
// short by a stop is no failure. `started` is when the process started: stop_after and the clock
// schedule count from it. stop_after and term_delay are kept on a thread of their own, which never
// writes, so that they come whatever the readers do; if the run is still going end_grace after
// one of them, that thread ends the process through `end_now`, as process_end_of would.
[[nodiscard]] boost::system::result<RunEnd, RunFailure>
start_run(boost::asio::io_context& runtime, PacelyConfig cfg,
          std::chrono::steady_clock::time_point started, EndNow end_now);

} // namespace pacely
