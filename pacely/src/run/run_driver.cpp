#include "run/run_driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "output/output.hpp"
#include "platform/platform.hpp"
#include "replay/cast_replay.hpp"
#include "replay/paced_replay.hpp"
#include "replay/replay_options.hpp"
#include "replay/stamped_replay.hpp"
#include "replay/timed_replay.hpp"
#include "run/run_stop.hpp"

namespace pacely {
namespace {

boost::asio::awaitable<ReplayResult> nothing_to_replay() {
    co_return ReplayResult{};
}

// What both replays and the controls share while the runtime runs; the first end wins.
class RunState {
public:
    RunState(boost::asio::io_context& runtime, int replays) noexcept
        : runtime_(runtime), replays_(replays) {}

    [[nodiscard]] const RunStop& stop() const noexcept { return stop_; }
    // Called as each replay ends; the run ends with the last.
    void replay_ended() {
        if (++finished_ == replays_)
            end(std::nullopt);
    }
    // The replays stop at their next wait or write and the runtime returns; a line being written
    // is finished first, as no handler is cut short.
    void end(std::optional<int> term_status) {
        if (ended_.exchange(true))
            return;
        term_status_ = term_status;
        stop_.request();
        runtime_.stop();
    }
    // Read once the runtime's threads have returned.
    [[nodiscard]] RunEnd how_it_ended() const { return RunEnd{term_status_}; }

private:
    boost::asio::io_context& runtime_;
    const int replays_;
    RunStop stop_;
    std::atomic<int> finished_{0};
    std::atomic<bool> ended_{false};
    std::optional<int> term_status_;
};

void spawn(boost::asio::io_context& runtime, boost::asio::awaitable<ReplayResult> task,
           TaskOutcome& outcome, RunState& state) {
    boost::asio::co_spawn(runtime, std::move(task),
                          [&outcome, &state](std::exception_ptr failure, ReplayResult result) {
                              // A replay that ends after the stop was cut short by it.
                              if (state.stop().requested())
                                  return;
                              outcome = TaskOutcome{failure, std::move(result)};
                              state.replay_ended();
                          });
}

// Beyond about a century a timer's deadline would not fit the clock; such a wait never ends.
std::optional<std::chrono::milliseconds> reachable_ms(std::uint64_t ms) {
    constexpr std::uint64_t century_ms = 100ULL * 366 * 24 * 3600 * 1000;
    if (ms > century_ms)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<std::string> report_of(const TaskOutcome& outcome) {
    if (outcome.failure)
        return describe_failure(outcome.failure);
    if (!outcome.result)
        return outcome.result.error().text();
    return std::nullopt;
}

// A recording's playback, whose "x" status, if any, lands in `recorded`.
boost::asio::awaitable<ReplayResult>
cast_task(std::filesystem::path file_path, ReplayOptions options, std::optional<int>& recorded) {
    auto played = co_await read_file_cast(std::move(file_path), options);
    if (!played)
        co_return played.error();
    recorded = *played;
    co_return ReplayResult{};
}

} // namespace

std::optional<std::string> cast_failure_report(const TaskOutcome& cast_task) {
    if (auto text = report_of(cast_task))
        return "Error in cast task: " + *text;
    return std::nullopt;
}

int cast_exit_status(const PacelyConfig& cfg, std::optional<int> recorded) noexcept {
    return cfg.exit_status_given || !recorded ? cfg.exit_status : *recorded;
}

std::string describe_failure(const std::exception_ptr& failure) {
    std::string text;
    try {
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

boost::system::result<RunEnd, RunFailure> start_run(boost::asio::io_context& runtime,
                                                    PacelyConfig cfg,
                                                    std::chrono::steady_clock::time_point started) {
    const unsigned threads = worker_threads(cfg);
    const bool casting = cfg.cast_path.has_value();
    // Every task spawned below counts, one that has nothing to replay too.
    RunState state(runtime, casting ? 1 : 2);
    const ReplayOptions options = replay_options_of(cfg, started, &state.stop());
    TaskOutcome out_outcome;
    TaskOutcome err_outcome;
    std::optional<int> recorded;
    if (casting) {
        // One task writes both streams, so there is nothing for a second thread to do.
        spawn(runtime, cast_task(std::move(*cfg.cast_path), options, recorded), out_outcome, state);
    } else {
        // A log's own stamps take the place of the pauses.
        if (cfg.out_path && cfg.time_from)
            spawn(runtime, read_file_by_stamps(std::move(*cfg.out_path), *cfg.time_from, options),
                  out_outcome, state);
        else
            spawn(runtime,
                  cfg.out_path ? read_file_with_pause(std::move(*cfg.out_path), cfg.delay_min,
                                                      cfg.delay_max, options, cfg.seed)
                               : nothing_to_replay(),
                  out_outcome, state);
        spawn(runtime,
              cfg.err_path ? read_file_stepped(std::move(*cfg.err_path), options, cfg.script_format)
                           : nothing_to_replay(),
              err_outcome, state);
    }

    boost::asio::steady_timer stop_timer(runtime);
    if (const auto after = cfg.stop_after ? reachable_ms(*cfg.stop_after) : std::nullopt) {
        stop_timer.expires_at(started + *after);
        stop_timer.async_wait([&state](const boost::system::error_code& ec) {
            if (!ec)
                state.end(std::nullopt);
        });
    }
    // Without term_delay a termination request keeps its default action.
    boost::asio::steady_timer term_timer(runtime);
    std::optional<platform::TermRequests> requests;
    if (cfg.term_delay) {
        const auto delay = reachable_ms(*cfg.term_delay);
        const auto on_request = [&state, &term_timer, delay,
                                 configured = cfg.term_exit_status](int default_status) {
            if (!delay)
                return;
            term_timer.expires_after(*delay);
            term_timer.async_wait([&state, status = configured.value_or(default_status)](
                                      const boost::system::error_code& ec) {
                if (!ec)
                    state.end(status);
            });
        };
        try {
            requests.emplace(runtime.get_executor(), on_request);
        } catch (const std::exception& e) {
            std::string report =
                std::string("Error listening for termination requests: ") + e.what();
            StreamSink err(platform::StdStream::Err);
            (void)err.write_line({}, report);
            return RunFailure{std::move(report)};
        }
    }

    std::thread second;
    if (threads > 1) {
        try {
            second = std::thread([&runtime] { runtime.run(); });
        } catch (const std::system_error&) {
            // One thread still runs both replays, taking turns at their waits.
        }
    }
    runtime.run();
    // Both must end before anything is reported, so the report never lands amid replayed lines.
    if (second.joinable())
        second.join();
    auto report =
        casting ? cast_failure_report(out_outcome) : failure_report(out_outcome, err_outcome);
    if (!report) {
        RunEnd end = state.how_it_ended();
        end.exit_status = casting ? cast_exit_status(cfg, recorded) : cfg.exit_status;
        return end;
    }
    StreamSink err(platform::StdStream::Err);
    // A report that can't be written still fails the run.
    (void)err.write_line({}, *report);
    return RunFailure{std::move(*report)};
}

} // namespace pacely
