#include "run/run_driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <ordwell/config.hpp>

#include "input/line_reader.hpp"
#include "output/line_sink.hpp"
#include "output/target_sink.hpp"
#include "platform/files.hpp"
#include "replay/cast_replay.hpp"
#include "replay/paced_replay.hpp"
#include "replay/rate_player.hpp"
#include "replay/run_task.hpp"
#include "replay/script_player.hpp"
#include "replay/stamped_replay.hpp"
#include "run/run_stats.hpp"

namespace pacely {
namespace {

// What both replays and the controls share; the first end wins.
class RunState {
public:
    RunState(boost::asio::io_context& runtime, int replays) noexcept
        : runtime_(runtime), replays_(replays) {}

    [[nodiscard]] std::stop_token stop_token() const noexcept { return stop_.get_token(); }
    [[nodiscard]] bool stopped() const noexcept { return stop_.stop_requested(); }
    // Called as each replay ends; the run ends with the last.
    void replay_ended() {
        if (++finished_ == replays_)
            end(std::nullopt);
    }
    // Called before replay_ended when a replay failed, so that a run ended early says so too.
    void replay_failed() noexcept { failed_.store(true); }
    [[nodiscard]] bool failed() const noexcept { return failed_.load(); }
    // The replays stop at their next wait or write and the runtime returns; a line being written
    // is finished first, as no handler is cut short. Only a deadline's end brings a term status,
    // and only a termination request without term_delay its signal.
    void end(std::optional<int> term_status, std::optional<int> term_signal = std::nullopt) {
        {
            const std::lock_guard lock(end_mutex_);
            if (std::exchange(ended_, true))
                return;
            term_status_ = term_status;
            term_signal_ = term_signal;
        }
        stop_.request_stop();
        runtime_.stop();
    }
    // Read once the runtime's threads have returned, or by the deadlines' thread.
    [[nodiscard]] RunEnd how_it_ended(RunEnd replays_end) const {
        const std::lock_guard lock(end_mutex_);
        replays_end.term_status = term_status_;
        replays_end.term_signal = term_signal_;
        return replays_end;
    }
    // True for the first caller only: it ends the process, after the runtime returned or once a
    // deadline's grace ran out.
    [[nodiscard]] bool claim_process_end() noexcept { return !claimed_.exchange(true); }

private:
    boost::asio::io_context& runtime_;
    const int replays_;
    std::stop_source stop_;
    std::atomic<int> finished_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> claimed_{false};
    // The replays' last end and a deadline may come at once, on two threads.
    mutable std::mutex end_mutex_;
    bool ended_ = false;
    std::optional<int> term_status_;
    std::optional<int> term_signal_;
};

void spawn(boost::asio::io_context& runtime, boost::asio::awaitable<ReplayResult> task,
           TaskOutcome& outcome, RunState& state) {
    boost::asio::co_spawn(runtime, std::move(task),
                          [&outcome, &state](std::exception_ptr failure, ReplayResult result) {
                              // A replay that ends after the stop was cut short by it.
                              if (state.stopped())
                                  return;
                              if (failure || !result)
                                  state.replay_failed();
                              outcome = TaskOutcome{failure, std::move(result)};
                              state.replay_ended();
                          });
}

// Beyond reach a timer's deadline would not fit the clock; such a wait never ends.
std::optional<std::chrono::milliseconds> reachable_after(std::uint64_t ms) {
    if (!is_reachable(WaitTime{ms}))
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

// What the tasks of a run share with it.
struct TaskShared {
    Lateness* lateness;
    StampTally* stamps;
    std::chrono::steady_clock::time_point started;
    PlayedStatus& played;
    // Where the standard-output lines go in place of the stream; none for the stream.
    LineSink* target;
    // Where the gaps between standard-output lines are counted; none for not at all.
    LogHistogram* gaps;
    // What the replays that share `gaps` take turns at; none for a histogram of one replay's.
    std::mutex* gaps_lock;
    // The input's bytes, read once for every connection; none for a task that opens its file.
    std::shared_ptr<const std::string> file_bytes;
    // Where the schedules of a target's connections count from, set as the runtime starts, so
    // that their shares add up to the total from one instant; none for a task's own start.
    const std::optional<std::chrono::steady_clock::time_point>* connections_start;
    // How long after that this connection's schedule starts.
    std::chrono::nanoseconds phase;
};

// What one task plays, apart from how: the pieces of its plan that its replay keeps.
struct TaskInput {
    std::optional<std::filesystem::path> file;
    TaskTiming timing;
    std::uint64_t repeat = 1;
    std::optional<TimeRewrite> rewrite;
    TaskOutput output;
    std::shared_ptr<const std::string> bytes;
};

// Each kind of replay is a coroutine of its own, whose frame holds its own player and not all
// five: thousands of connections each keep one frame for the whole run.
boost::asio::awaitable<ReplayResult> play_paced(PacedPlay paced, TaskInput in) {
    PacedPlayer player(paced.min_ms, paced.max_ms, paced.seed);
    co_return co_await run_task(std::move(in.file), player, std::move(in.timing), in.repeat,
                                std::move(in.rewrite), in.output, std::move(in.bytes));
}

boost::asio::awaitable<ReplayResult> play_rate(RatePlay rate, TaskInput in,
                                               const TaskShared& shared) {
    auto schedule_start =
        rate.schedule_from_run_start ? std::optional(shared.started) : *shared.connections_start;
    if (schedule_start && !rate.schedule_from_run_start)
        *schedule_start += shared.phase;
    RatePlayer player(rate.pauses, rate.late, shared.lateness, rate.first_line, rate.every,
                      schedule_start, rate.stamp == StampStyle::Json);
    if (rate.stamp) {
        in.output.stamp = rate.stamp;
        in.output.stamps = shared.stamps;
    }
    co_return co_await run_task(std::move(in.file), player, std::move(in.timing), in.repeat,
                                std::move(in.rewrite), in.output, std::move(in.bytes));
}

boost::asio::awaitable<ReplayResult> play_script(ScriptPlay script, TaskInput in) {
    ScriptPlayer player(script.format);
    co_return co_await run_task(std::move(in.file), player, std::move(in.timing), in.repeat,
                                std::move(in.rewrite), in.output);
}

boost::asio::awaitable<ReplayResult> play_stamped(StampedPlay stamped, TaskInput in) {
    // The player rewrites the stamps it reads.
    StampedPlayer player(stamped.from, std::move(in.rewrite), in.timing.controls.speed);
    co_return co_await run_task(std::move(in.file), player, std::move(in.timing), in.repeat,
                                std::nullopt, in.output, std::move(in.bytes));
}

boost::asio::awaitable<ReplayResult> play_cast(CastPlay cast, TaskInput in,
                                               const TaskShared& shared) {
    CastPlayer player(cast.turns, &shared.played, cast.pty_playback);
    co_return co_await run_task(std::move(in.file), player, std::move(in.timing), in.repeat,
                                std::nullopt, in.output);
}

// The replay `task` plans; a recording's "x" statuses land in `shared.played` as they play.
boost::asio::awaitable<ReplayResult> play_task(TaskPlan task, TaskTiming timing,
                                               const TaskShared& shared) {
    TaskInput in{std::move(task.file),    std::move(timing), task.repeat,
                 std::move(task.rewrite), TaskOutput{},      nullptr};
    if (task.stream == TaskStream::Out) {
        in.output.target = shared.target;
        in.output.gaps = shared.gaps;
        in.output.gaps_lock = shared.gaps_lock;
        in.bytes = shared.file_bytes;
    }
    if (auto* paced = std::get_if<PacedPlay>(&task.play))
        return play_paced(std::move(*paced), std::move(in));
    if (auto* rate = std::get_if<RatePlay>(&task.play))
        return play_rate(std::move(*rate), std::move(in), shared);
    if (auto* script = std::get_if<ScriptPlay>(&task.play))
        return play_script(*script, std::move(in));
    if (auto* stamped = std::get_if<StampedPlay>(&task.play))
        return play_stamped(std::move(*stamped), std::move(in));
    return play_cast(std::move(std::get<CastPlay>(task.play)), std::move(in), shared);
}

} // namespace

std::optional<std::string> cast_failure_report(const TaskOutcome& cast_task,
                                               const std::optional<std::string>& stand_in) {
    if (auto text = report_of(cast_task))
        return (stand_in ? "pacely: " : "Error in cast task: ") + *text;
    return std::nullopt;
}

int cast_exit_status(const PacelyConfig& cfg, std::optional<int> recorded) noexcept {
    return cfg.exit_status_given || !recorded ? cfg.exit_status : *recorded;
}

std::optional<int> cast_end_signal(const PacelyConfig& cfg,
                                   const std::optional<CastEnd>& recorded) noexcept {
    if (cfg.exit_status_given || cfg.stop_signal || !recorded)
        return std::nullopt;
    return recorded->signal;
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

ProcessEnd process_end_of(const boost::system::result<RunEnd, RunFailure>& ran,
                          std::optional<int> stop_signal) noexcept {
    if (!ran)
        return ProcessEnd{pacely::exit_status::task_failed, std::nullopt};
    if (ran->term_signal)
        return ProcessEnd{128 + *ran->term_signal, ran->term_signal};
    if (ran->term_status)
        return ProcessEnd{*ran->term_status, std::nullopt};
    return ProcessEnd{ran->exit_status, stop_signal ? stop_signal : ran->signal};
}

boost::system::result<RunEnd, RunFailure> start_run(boost::asio::io_context& runtime,
                                                    PacelyConfig cfg,
                                                    std::chrono::steady_clock::time_point started,
                                                    EndNow end_now) {
    RunPlan plan = plan_run(cfg);
    // A target is reached before anything is played, so that one that can't be is all the run
    // says.
    // The start-up opened its connections already, unless the settings came another way.
    std::vector<std::shared_ptr<TargetSink>> targets = cfg.target_sinks;
    for (const TaskPlan& task : plan.tasks) {
        if (!task.to || task.to->connection < targets.size())
            continue;
        auto opened = open_target(task.to->text, task.to->target,
                                  TargetOptions{task.to->rotate, task.to->network});
        if (!opened) {
            StreamSink err(platform::StdStream::Err);
            (void)err.write_line({}, opened.error());
            return RunFailure{std::move(opened.error())};
        }
        targets.push_back(std::move(*opened));
    }
    // The shards of a run start together at start_at, through their clocks: the schedule and
    // stop_after count from it, whether this one waited for it or came later.
    std::optional<std::chrono::nanoseconds> start_skew;
    if (plan.start_at_unix_ns) {
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        started = std::chrono::steady_clock::now() +
                  (std::chrono::nanoseconds(*plan.start_at_unix_ns) - wall);
        // Windows' sleep may end a little early: a shard never starts before its time.
        while (std::chrono::steady_clock::now() < started)
            std::this_thread::sleep_until(started);
        start_skew = std::max(std::chrono::steady_clock::now() - started,
                              std::chrono::steady_clock::duration::zero());
    }
    const bool casting = std::any_of(plan.tasks.begin(), plan.tasks.end(), [](const TaskPlan& t) {
        return std::holds_alternative<CastPlay>(t.play);
    });
    // What each standard-output task counts apart, one a connection, as they may run on threads
    // of their own; the first one's is the run's, the others' are added to it at the end.
    struct OutCounts {
        StampTally stamps;
        // Only a rate's schedule counts its lines' lateness. Its histogram lives on the heap: in
        // this frame its pages of stack would be touched by every run.
        std::unique_ptr<Lateness> lateness;
        // The gaps are read off the clock only for a summary that shows them.
        std::unique_ptr<LogHistogram> gaps;
        TaskOutcome outcome;
        TargetSink* target = nullptr;
        std::chrono::nanoseconds phase{0};
    };
    std::vector<OutCounts> outs;
    // The connections of a target count into the first one's histograms, taking turns: they are
    // summed in the end anyway, and one each would cost thousands of connections 124 KiB apiece.
    const bool connections_share =
        std::count_if(plan.tasks.begin(), plan.tasks.end(),
                      [](const TaskPlan& t) { return t.to && t.to->connection > 0; }) > 0;
    std::mutex gaps_lock;
    for (const TaskPlan& task : plan.tasks) {
        if (task.stream == TaskStream::Err)
            continue;
        OutCounts& counts = outs.emplace_back();
        if (plan.producer)
            counts.stamps.producer = task.producer.value_or(*plan.producer);
        const bool first = outs.size() == 1 || !connections_share;
        if (const auto* rate = std::get_if<RatePlay>(&task.play);
            first && rate && rate->counts_lateness)
            counts.lateness = std::make_unique<Lateness>(
                connections_share ? Lateness::Counting::Shared : Lateness::Counting::Alone);
        if (first && (plan.stats_file || plan.stats_print))
            counts.gaps = std::make_unique<LogHistogram>();
        if (task.to)
            counts.target = targets.at(task.to->connection).get();
        // Without start_at the connections' lines interleave evenly, connection I of N starting
        // I/N of its period late: all at once, N threads would wake together for every line.
        const auto* rate = std::get_if<RatePlay>(&task.play);
        if (connections_share && rate && rate->pauses.rate && *rate->pauses.rate > 0)
            counts.phase = std::chrono::nanoseconds(static_cast<std::int64_t>(
                1e9 * static_cast<double>(task.to->connection) /
                (static_cast<double>(cfg.connections) * *rate->pauses.rate)));
    }
    if (outs.empty())
        outs.emplace_back();
    RunState state(runtime, static_cast<int>(plan.tasks.size()));
    // The run's stop also ends a target's wait to reconnect, rather than the wait's own end.
    for (const auto& each : targets)
        each->stop_waits_on(state.stop_token());
    // A replay alone on its thread sleeps it to each deadline where the platform does that best.
    const bool sleeps = plan.replays_alone && platform::sleeps_alone_on_thread();
    TaskOutcome err_outcome;
    PlayedStatus played;
    // Connections read their input where it lies in memory, read once, when it is no larger than
    // the buffers of readers of their own would be; each of those would hold the file open too.
    std::shared_ptr<const std::string> file_bytes;
    if (connections_share && plan.tasks.front().file)
        if (auto read = LineReader::read_whole(*plan.tasks.front().file,
                                               outs.size() * LineReader::buffer_size))
            file_bytes = std::move(*read);
    std::optional<std::chrono::steady_clock::time_point> connections_start;
    std::vector<TaskShared> shares;
    shares.reserve(outs.size());
    for (OutCounts& counts : outs) {
        const OutCounts& counted = connections_share ? outs.front() : counts;
        shares.push_back(TaskShared{
            counted.lateness.get(), plan.producer ? &counts.stamps : nullptr, started, played,
            counts.target, counted.gaps.get(), connections_share ? &gaps_lock : nullptr, file_bytes,
            &connections_start, counts.phase});
    }
    std::size_t out_index = 0;
    for (TaskPlan& task : plan.tasks) {
        const TaskTiming timing{plan.controls, task.timing.schedule,
                                task.timing.from_run_start ? std::optional(started) : std::nullopt,
                                state.stop_token(), sleeps};
        if (task.stream == TaskStream::Err) {
            spawn(runtime, play_task(std::move(task), timing, shares.front()), err_outcome, state);
            continue;
        }
        spawn(runtime, play_task(std::move(task), timing, shares[out_index]),
              outs[out_index].outcome, state);
        ++out_index;
    }
    // Each replay holds what it plays: the plans of thousands of connections would otherwise sit
    // through the run beside them.
    std::vector<TaskPlan>().swap(plan.tasks);
    // How the replays say the run ends: the settings, or a recording's played "x" and signal.
    const auto replays_end = [&] {
        if (!casting)
            return RunEnd{std::nullopt, plan.end.exit_status, std::nullopt, std::nullopt};
        const auto recorded = played.get();
        return RunEnd{
            std::nullopt,
            cast_exit_status(cfg, recorded ? std::optional(recorded->exit_status) : std::nullopt),
            cast_end_signal(cfg, recorded), std::nullopt};
    };

    // The deadlines run apart from the replays: a write to a reader that takes nothing blocks
    // its thread, and with it whatever else that thread would run.
    boost::asio::io_context deadlines(1);
    // Past the first deadline a line being written may still finish, for end_grace; after that
    // the process ends from here, with the status it would have had, the writer still blocked.
    // A report is not written then: its stream may be the one that is blocked. The timers are
    // made only for a run that has deadlines, as the first of them starts a reactor.
    // A run with stats catches termination requests too, to write them before it ends.
    const bool has_deadlines =
        plan.end.stop_after || plan.end.term_delay || plan.stats_file || plan.stats_print;
    std::optional<boost::asio::steady_timer> grace_timer;
    if (has_deadlines)
        grace_timer.emplace(deadlines);
    bool grace_started = false;
    const auto deadline_came = [&](std::optional<int> term_status,
                                   std::optional<int> term_signal = std::nullopt) {
        state.end(term_status, term_signal);
        if (std::exchange(grace_started, true))
            return;
        grace_timer->expires_after(end_grace);
        grace_timer->async_wait([&](const boost::system::error_code& ec) {
            if (ec || !state.claim_process_end())
                return;
            const auto ran = state.failed()
                                 ? boost::system::result<RunEnd, RunFailure>(RunFailure{})
                                 : state.how_it_ended(replays_end());
            end_now(process_end_of(ran, plan.end.stop_signal));
        });
    };
    std::optional<boost::asio::steady_timer> stop_timer;
    if (const auto after =
            plan.end.stop_after ? reachable_after(*plan.end.stop_after) : std::nullopt) {
        stop_timer.emplace(deadlines);
        stop_timer->expires_at(started + *after);
        stop_timer->async_wait([&deadline_came](const boost::system::error_code& ec) {
            if (!ec)
                deadline_came(std::nullopt);
        });
    }
    // Without term_delay a termination request keeps its default action, once the summary is
    // written when there is one to write.
    std::optional<boost::asio::steady_timer> term_timer;
    std::optional<platform::TermRequests> requests;
    std::function<void(int, int)> on_request;
    if (plan.end.term_delay) {
        term_timer.emplace(deadlines);
        const auto delay = reachable_after(*plan.end.term_delay);
        on_request = [&deadline_came, &term_timer, delay,
                      configured = plan.end.term_exit_status](int default_status, int) {
            if (!delay)
                return;
            term_timer->expires_after(*delay);
            term_timer->async_wait([&deadline_came, status = configured.value_or(default_status)](
                                       const boost::system::error_code& ec) {
                if (!ec)
                    deadline_came(status);
            });
        };
    } else if (plan.stats_file || plan.stats_print) {
        on_request = [&deadline_came](int, int signal) { deadline_came(std::nullopt, signal); };
    }
    if (on_request) {
        try {
            requests.emplace(deadlines.get_executor(), std::move(on_request));
        } catch (const std::exception& e) {
            std::string report =
                std::string("Error listening for termination requests: ") + e.what();
            StreamSink err(platform::StdStream::Err);
            (void)err.write_line({}, report);
            return RunFailure{std::move(report)};
        }
    }
    std::thread keeper;
    if (has_deadlines) {
        try {
            keeper = std::thread([&deadlines] { deadlines.run(); });
        } catch (const std::system_error& e) {
            std::string report = std::string("Error starting the deadlines: ") + e.what();
            StreamSink err(platform::StdStream::Err);
            (void)err.write_line({}, report);
            return RunFailure{std::move(report)};
        }
    }

    // The threads start the replays together once all of them are there: a connection on the
    // last of 64 threads would otherwise start a thread's making or more after the first.
    std::latch go(1);
    std::vector<std::thread> others;
    for (unsigned i = 1; i < plan.threads; ++i) {
        try {
            others.emplace_back([&runtime, &go] {
                go.wait();
                runtime.run();
            });
        } catch (const std::system_error&) {
            // The threads there are still run every replay, taking turns at their waits.
            break;
        }
    }
    // The replays read it as they start.
    if (connections_share)
        connections_start = std::chrono::steady_clock::now();
    go.count_down();
    runtime.run();
    // All must end before anything is reported, so the report never lands amid replayed lines.
    for (std::thread& other : others)
        other.join();
    // The first connection that failed is the one reported.
    const OutCounts* reported = &outs.front();
    for (const OutCounts& counts : outs)
        if (counts.outcome.failure || !counts.outcome.result) {
            reported = &counts;
            break;
        }
    const TaskOutcome& out_reported = reported->outcome;
    auto report = casting ? cast_failure_report(out_reported, plan.stand_in)
                          : failure_report(out_reported, err_outcome);
    // A target that failed a line knows why better than its error code says.
    TargetSink* const target = reported->target;
    const bool target_failed = target && !out_reported.failure && !out_reported.result &&
                               out_reported.result.error().subject == target->name();
    if (target && target_failed && !target->reason().empty())
        report = "Error in stdout task: " + std::string(target->name()) + ": " + target->reason();
    for (const auto& each : targets)
        if (const auto ec = each->finish(); ec && !report) {
            const std::string why = each->reason();
            report = "Error in stdout task: " + std::string(each->name()) + ": " +
                     (why.empty() ? ec.message() : why);
        }
    if (plan.stats_file || plan.stats_print) {
        const auto took = std::chrono::steady_clock::now() - started;
        const auto started_at = std::chrono::system_clock::now() - took;
        RunStats stats{plan.seed,
                       took,
                       written_to(platform::StdStream::Out),
                       written_to(platform::StdStream::Err),
                       outs.front().lateness.get(),
                       plan.producer ? &outs.front().stamps : nullptr,
                       0,
                       std::nullopt,
                       std::nullopt};
        stats.started_unix_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(started_at.time_since_epoch())
                .count();
        stats.shard = plan.shard;
        stats.start_skew = start_skew;
        stats.gaps = outs.front().gaps.get();
        for (std::size_t i = 1; i < outs.size(); ++i) {
            if (outs.front().lateness && outs[i].lateness)
                outs.front().lateness->merge(*outs[i].lateness);
            if (outs.front().gaps && outs[i].gaps)
                outs.front().gaps->merge(*outs[i].gaps);
            if (plan.producer)
                stats.more_stamps.push_back(&outs[i].stamps);
        }
        for (const auto& each : targets)
            stats.targets.push_back(each->stats_json());
        const std::string text = stats_json(stats);
        if (plan.stats_file) {
            const auto path = ordwell::path_from_utf8(*plan.stats_file);
            if (const auto ec = platform::replace_file(path, text); ec && !report)
                report = "Error writing stats_file " + pacely::quoted(*plan.stats_file) + ": " +
                         ec.message();
        }
        // After the replays, so the line never lands amid the script's.
        if (plan.stats_print)
            (void)platform::write_all(platform::StdStream::Err, "pacely-stats " + text);
    }
    // A stand-in that records the call anew says nothing of the turn that failed.
    const bool recorded_anew = plan.records_anew && !out_reported.failure && !out_reported.result &&
                               turn_failed_at_input(out_reported.result.error().code);
    if (report && !recorded_anew) {
        StreamSink err(platform::StdStream::Err);
        // A report that can't be written still fails the run.
        (void)err.write_line({}, *report);
    }
    if (keeper.joinable()) {
        // A deadline's thread that claimed the end first is ending the process; the join then
        // never returns.
        if (state.claim_process_end())
            deadlines.stop();
        keeper.join();
    }
    if (report) {
        const bool replay_failed = !out_reported.failure && !out_reported.result;
        return RunFailure{std::move(*report), replay_failed ? out_reported.result.error().code
                                                            : boost::system::error_code()};
    }
    return state.how_it_ended(replays_end());
}

} // namespace pacely
