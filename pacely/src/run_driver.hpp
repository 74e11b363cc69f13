#pragma once

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include "configuration.hpp"
#include "replay_error.hpp"

namespace pacely {

// Exit status after a replay failed or its task ended abnormally.
inline constexpr int exit_task_failed = 2;
// The threads the replays of `cfg` can use, the calling thread among them: one per replay, at
// least one. An idle extra thread is not free: while threads share the descriptor table, every
// write(2) of the others costs the kernel more.
[[nodiscard]] unsigned worker_threads(const PacelyConfig& cfg) noexcept;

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

// Runs both replays on `runtime`, the standard-output one first, with the calling thread and, if
// worker_threads says two, one more, or with `cast` set the one playback of the recording;
// blocks until all have ended and only then writes the report, if any, to standard error.
// Gives the run's exit status; fails when something was reported.
[[nodiscard]] boost::system::result<int, RunFailure> start_run(boost::asio::io_context& runtime,
                                                               PacelyConfig cfg);

} // namespace pacely
