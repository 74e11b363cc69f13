#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include <shared/exit_status.hpp>

#include "replay/load_pauses.hpp"
#include "replay/replay_error.hpp"
#include "settings/configuration.hpp"

namespace pacely {

// The threads the replays of `cfg` can use, the calling thread among them: one per replay, at
// least one. An idle extra thread is not free: while threads share the descriptor table, every
// write(2) of the others costs the kernel more.
[[nodiscard]] unsigned worker_threads(const PacelyConfig& cfg) noexcept;

// Whether the standard-output replay needs more than uniform pauses counted in milliseconds:
// a rate, a pause shape, bursts, a summary or standard input.
[[nodiscard]] bool uses_load(const PacelyConfig& cfg) noexcept;

// What `cfg`'s rate, pause and burst settings plan for the standard-output replay, its
// generator seeded with `seed`.
[[nodiscard]] LoadPlan load_plan_of(const PacelyConfig& cfg, std::optional<std::uint64_t> seed);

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
[[nodiscard]] std::optional<std::string> cast_failure_report(const TaskOutcome& cast_task);

// The exit status of a playback that ended normally: exit_status when the settings give it,
// else the recording's own when it has one, else exit_status's default.
[[nodiscard]] int cast_exit_status(const PacelyConfig& cfg, std::optional<int> recorded) noexcept;

// The line that was written to standard error.
struct RunFailure {
    std::string report;
};

// How a run ended when nothing failed: its replays ended or `stop_after` came, so that the
// settings' exit status or stop signal applies, or `term_delay` ran out after a termination
// request.
struct RunEnd {
    // The exit status once term_delay ran out; none for every other end.
    std::optional<int> term_status;
    // The status of any other end: exit_status, or a recording's own.
    int exit_status = shared::exit_status::success;
};

// Runs both replays on `runtime`, the standard-output one first, with the calling thread and, if
// worker_threads says two, one more, or with `cast` set the one playback of the recording; blocks
// until they have ended, or until `stop_after` or the end of `term_delay` stops them, and only then
// writes the report, if any, to standard error. Fails when something was reported; a replay cut
// short by a stop is no failure. `started` is when the process started: stop_after and the clock
// schedule count from it.
[[nodiscard]] boost::system::result<RunEnd, RunFailure>
start_run(boost::asio::io_context& runtime, PacelyConfig cfg,
          std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

} // namespace pacely
