/*
 * Runs the configured replays to their end on an io_context and turns how they ended into an exit
 * status or a one-line report. start_run either hands over to run_cast or spawns one coroutine per
 * stream, and spawn's completion handler stores each ending in a TaskOutcome on the caller's
 * stack. Those outcomes are read only after run() has returned and the second thread, if one
 * started, has been joined. A failure is then written to standard error and also returned to the
 * caller.
 */
#include "run_driver.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "cast_replay.hpp"
#include "output.hpp"
#include "paced_replay.hpp"
#include "timed_replay.hpp"

namespace pacely {
namespace {

// Stands in for a stream without a file: it succeeds at once, so start_run can treat both outcomes
// alike.
boost::asio::awaitable<ReplayResult> nothing_to_replay() {
    co_return ReplayResult{};
}

// Only queues the task, which starts once runtime.run() is called. The handler keeps a reference,
// so outcome must live until run() has returned.
void spawn(boost::asio::io_context& runtime, boost::asio::awaitable<ReplayResult> task,
           TaskOutcome& outcome) {
    boost::asio::co_spawn(runtime, std::move(task),
                          [&outcome](std::exception_ptr failure, ReplayResult result) {
                              outcome = TaskOutcome{failure, std::move(result)};
                          });
}

std::optional<std::string> report_of(const TaskOutcome& outcome) {
    // Tested first because an escaped exception leaves a default-constructed result, which would
    // pass for success.
    if (outcome.failure)
        return describe_failure(outcome.failure);
    if (!outcome.result)
        return outcome.result.error().text();
    return std::nullopt;
}

// A recording's playback, whose "x" status, if any, lands in `recorded`.
boost::asio::awaitable<ReplayResult> cast_task(std::filesystem::path file_path, double speed,
                                               std::optional<int>& recorded) {
    auto played = co_await read_file_cast(std::move(file_path), speed);
    if (!played)
        co_return played.error();
    // Reached only on success; a failed playback leaves the caller's value empty.
    recorded = *played;
    co_return ReplayResult{};
}

// One task writes both streams, so there is nothing for a second thread to do.
boost::system::result<int, RunFailure> run_cast(boost::asio::io_context& runtime,
                                                const PacelyConfig& cfg) {
    TaskOutcome outcome;
    std::optional<int> recorded;
    spawn(runtime, cast_task(*cfg.cast_path, cfg.speed, recorded), outcome);
    runtime.run();
    auto report = cast_failure_report(outcome);
    if (!report)
        return cast_exit_status(cfg, recorded);
    StreamSink err(platform::StdStream::Err);
    // A report that can't be written still fails the run.
    (void)err.write_line({}, *report);
    return RunFailure{std::move(*report)};
}

} // namespace

std::optional<std::string> cast_failure_report(const TaskOutcome& cast_task) {
    if (auto text = report_of(cast_task))
        return "Error in cast task: " + *text;
    return std::nullopt;
}

int cast_exit_status(const PacelyConfig& cfg, std::optional<int> recorded) noexcept {
    // The flag decides, not the value: a given 0 beats a recorded 3, while without the flag the 3
    // is returned.
    return cfg.exit_status_given || !recorded ? cfg.exit_status : *recorded;
}

std::string describe_failure(const std::exception_ptr& failure) {
    std::string text;
    try {
        // failure must not be null here; report_of tests it before calling.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = std::string("the task failed: ") + e.what();
    } catch (...) {
        text = "the task failed with an unknown exception";
    }
    // The report is one line whatever the exception says.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::optional<std::string> failure_report(const TaskOutcome& out_task,
                                          const TaskOutcome& err_task) {
    if (auto text = report_of(out_task))
        return "Error in stdout task: " + *text;
    if (auto text = report_of(err_task))
        return "Error in stderr task: " + *text;
    return std::nullopt;
}

unsigned worker_threads(const PacelyConfig& cfg) noexcept {
    return cfg.out_path && cfg.err_path ? 2 : 1;
}

boost::system::result<int, RunFailure> start_run(boost::asio::io_context& runtime,
                                                 PacelyConfig cfg) {
    if (cfg.cast_path)
        return run_cast(runtime, cfg);
    const unsigned threads = worker_threads(cfg);
    TaskOutcome out_outcome;
    TaskOutcome err_outcome;
    // Queued ahead of the standard-error task. Moving the path out is fine because cfg is this
    // function's own copy.
    spawn(runtime,
          cfg.out_path ? read_file_with_pause(std::move(*cfg.out_path), cfg.delay_min,
                                              cfg.delay_max, cfg.speed, cfg.seed)
                       : nothing_to_replay(),
          out_outcome);
    spawn(runtime,
          cfg.err_path ? read_file_stepped(std::move(*cfg.err_path), cfg.speed)
                       : nothing_to_replay(),
          err_outcome);
    std::thread second;
    if (threads > 1) {
        try {
            second = std::thread([&runtime] { runtime.run(); });
        } catch (const std::system_error&) {
            // One thread still runs both replays, taking turns at their waits.
        }
    }
    // The calling thread works too and stays here until no task is left, so a second thread that
    // failed to start costs no replay. The join below also makes that thread's writes to the
    // outcomes visible before they are read.
    runtime.run();
    // Both must end before anything is reported, so the report never lands amid replayed lines.
    if (second.joinable())
        second.join();
    auto report = failure_report(out_outcome, err_outcome);
    if (!report)
        return cfg.exit_status;
    StreamSink err(platform::StdStream::Err);
    // A report that can't be written still fails the run.
    (void)err.write_line({}, *report);
    return RunFailure{std::move(*report)};
}

} // namespace pacely
