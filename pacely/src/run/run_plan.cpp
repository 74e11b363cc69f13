#include "run/run_plan.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace pacely {

std::optional<std::uint64_t> seed_of_run(const PacelyConfig& cfg, RandomPauses::Fill fill) {
    if (cfg.seed)
        return cfg.seed;
    const bool shaped =
        cfg.pause && (cfg.pause->dist != PauseDist::Uniform || cfg.rate || cfg.byte_rate);
    if (!cfg.stats_file && !cfg.stats_print && !shaped)
        return std::nullopt;
    std::uint64_t seed = 0;
    fill(std::as_writable_bytes(std::span(&seed, 1)));
    // Below 2^53, so that the seed a summary names can be given back on the command line.
    return seed & drawn_seed_max;
}

WaitControls controls_of(const PacelyConfig& cfg) noexcept {
    WaitControls controls;
    controls.speed = cfg.speed;
    if (cfg.max_wait)
        controls.max_wait = wait_of_ms(*cfg.max_wait);
    return controls;
}

bool uses_pause_plan(const PacelyConfig& cfg) noexcept {
    return cfg.rate || cfg.byte_rate || cfg.pause || cfg.burst != 1 || cfg.stats_file ||
           cfg.stats_print || cfg.shard || cfg.stamp || cfg.stdin_use == StdinUse::Out;
}

bool replays_alone(const PacelyConfig& cfg) noexcept {
    if (cfg.stdin_use)
        return false;
    if (cfg.cast_path)
        return !cfg.interactive;
    return !uses_pause_plan(cfg) && cfg.out_path.has_value() != cfg.err_path.has_value();
}

PausePlan pause_plan_of(const PacelyConfig& cfg, std::optional<std::uint64_t> seed) {
    PausePlan plan;
    // A shard plays its share of the total rate, and its pauses from a stream of its own.
    const auto share = [&](std::optional<double> total) {
        return total && cfg.shard ? std::optional(rate_share(*total, *cfg.shard)) : total;
    };
    plan.rate = share(cfg.rate);
    plan.byte_rate = share(cfg.byte_rate);
    plan.burst = cfg.burst;
    plan.delay_min_ms = cfg.delay_min;
    plan.delay_max_ms = cfg.delay_max;
    plan.seed = seed && cfg.shard ? std::optional(shard_seed(*seed, *cfg.shard)) : seed;
    if (cfg.pause) {
        const PauseSettings& p = *cfg.pause;
        PauseShape shape;
        shape.dist = p.dist;
        shape.low_ms = static_cast<double>(cfg.delay_min);
        shape.high_ms = static_cast<double>(cfg.delay_max);
        shape.value_ms = p.value.value_or(0);
        shape.mean_ms = p.mean.value_or(0);
        shape.sd_ms = p.sd.value_or(0);
        shape.median_ms = p.median.value_or(0);
        shape.sigma = p.sigma.value_or(0);
        shape.min_ms = p.min.value_or(0);
        shape.shape = p.shape.value_or(0);
        plan.shape = shape;
    }
    return plan;
}

unsigned worker_threads(const PacelyConfig& cfg) noexcept {
    // A replay of standard input waits for its bytes on its thread; the other one runs the rest.
    if (cfg.stdin_use)
        return 2;
    // Each connection's sink blocks its thread on a slow peer: one thread a replay, up to a cap.
    constexpr std::uint64_t most = 64;
    if (cfg.to && cfg.connections > 1 && cfg.out_path)
        return static_cast<unsigned>(
            std::min<std::uint64_t>(cfg.connections + (cfg.err_path ? 1 : 0), most));
    return cfg.out_path && cfg.err_path ? 2 : 1;
}

namespace {

// The one standard-output task of `plan` made `count`, one a connection: each with its share of
// the rate, a pause stream and a producer of its own.
void split_connections(RunPlan& plan, std::uint64_t count) {
    const TaskPlan first = plan.tasks.front();
    std::vector<TaskPlan> tasks;
    tasks.reserve(count + plan.tasks.size() - 1);
    for (std::uint64_t i = 0; i < count; ++i) {
        const Shard part{i, count};
        TaskPlan task = first;
        task.to->connection = i;
        if (plan.producer)
            task.producer = producer_id(*plan.producer, i);
        if (auto* rate = std::get_if<RatePlay>(&task.play)) {
            PausePlan& pauses = rate->pauses;
            if (pauses.rate)
                pauses.rate = rate_share(*pauses.rate, part);
            if (pauses.byte_rate)
                pauses.byte_rate = rate_share(*pauses.byte_rate, part);
            if (pauses.seed)
                pauses.seed = shard_seed(*pauses.seed, part);
        } else if (auto* paced = std::get_if<PacedPlay>(&task.play); paced && paced->seed) {
            paced->seed = shard_seed(*paced->seed, part);
        }
        tasks.push_back(std::move(task));
    }
    tasks.insert(tasks.end(), std::make_move_iterator(plan.tasks.begin() + 1),
                 std::make_move_iterator(plan.tasks.end()));
    plan.tasks = std::move(tasks);
}

} // namespace

RunPlan plan_run(const PacelyConfig& cfg, RandomPauses::Fill fill) {
    RunPlan plan;
    plan.seed = seed_of_run(cfg, fill);
    plan.end = EndPlan{cfg.exit_status, cfg.exit_status_given, cfg.stop_after,
                       cfg.term_delay,  cfg.term_exit_status,  cfg.stop_signal};
    plan.stats_file = cfg.stats_file;
    plan.stats_print = cfg.stats_print;
    plan.threads = worker_threads(cfg);
    plan.replays_alone = replays_alone(cfg);
    plan.controls = controls_of(cfg);
    plan.start_at_unix_ns = cfg.start_at_unix_ns;
    plan.shard = cfg.shard;
    plan.stand_in = cfg.stand_in;
    plan.records_anew = cfg.input_transcript != nullptr;
    if (cfg.stamp)
        // Each shard is a producer of its own.
        plan.producer = producer_id(
            cfg.stamp->producer ? *cfg.stamp->producer
                                : default_producer(platform::host_name(), platform::process_id()),
            cfg.shard ? std::optional(cfg.shard->index) : std::nullopt);

    // Pauses are counted each from the last; the script keeps to its schedule, whose clock counts
    // the start-up too; a recording keeps to one clock from the start of its playback, as its
    // times count from the recording's start, and a log paced by its stamps from its first line.
    const TimingPlan counted{Schedule::Counted, false};
    const TimingPlan scripted{cfg.schedule, true};
    const TimingPlan clock{Schedule::Clock, false};
    if (cfg.stdin_use == StdinUse::Cast) {
        plan.tasks.push_back({TaskStream::Both, std::nullopt, CastPlay{}, clock, 1, std::nullopt});
        return plan;
    }
    if (cfg.cast_path) {
        CastPlay cast{std::nullopt, cfg.pty_playback};
        if (cfg.interactive)
            cast.turns = TurnSettings{cfg.input_match, cfg.input_timeout, cfg.stand_in.value_or(""),
                                      cfg.input_transcript, cfg.prompt == Prompt::Tty};
        plan.tasks.push_back(
            {TaskStream::Both, cfg.cast_path, std::move(cast), clock, cfg.repeat, std::nullopt});
        return plan;
    }
    const bool out_from_stdin = cfg.stdin_use == StdinUse::Out;
    if (uses_pause_plan(cfg) && (out_from_stdin || cfg.out_path)) {
        RatePlay rate;
        rate.pauses = pause_plan_of(cfg, plan.seed);
        rate.late = cfg.late;
        rate.counts_lateness = cfg.rate || cfg.byte_rate;
        if (cfg.stamp)
            rate.stamp = cfg.stamp->form;
        if (cfg.shard && cfg.split == ShardSplit::Lines) {
            rate.first_line = cfg.shard->index;
            rate.every = cfg.shard->count;
        }
        rate.schedule_from_run_start = cfg.start_at_unix_ns.has_value();
        plan.tasks.push_back({TaskStream::Out, out_from_stdin ? std::nullopt : cfg.out_path,
                              std::move(rate), counted, cfg.repeat, cfg.time_rewrite});
    } else if (cfg.out_path && cfg.time_from) {
        plan.tasks.push_back({TaskStream::Out, cfg.out_path, StampedPlay{*cfg.time_from}, clock,
                              cfg.repeat, cfg.time_rewrite});
    } else if (cfg.out_path) {
        const auto seed =
            cfg.seed && cfg.shard ? std::optional(shard_seed(*cfg.seed, *cfg.shard)) : cfg.seed;
        plan.tasks.push_back({TaskStream::Out, cfg.out_path,
                              PacedPlay{cfg.delay_min, cfg.delay_max, seed}, counted, cfg.repeat,
                              cfg.time_rewrite});
    }
    if (cfg.to && !plan.tasks.empty()) {
        plan.tasks.front().to = TargetPlan{*cfg.to, cfg.rotate, cfg.to_text, cfg.network};
        if (cfg.connections > 1)
            split_connections(plan, cfg.connections);
    }
    if (cfg.stdin_use == StdinUse::Err)
        plan.tasks.push_back({TaskStream::Err, std::nullopt, ScriptPlay{ScriptFormat::First},
                              scripted, 1, std::nullopt});
    else if (cfg.err_path)
        plan.tasks.push_back({TaskStream::Err, cfg.err_path, ScriptPlay{cfg.script_format},
                              scripted, cfg.repeat, cfg.time_rewrite});
    return plan;
}

} // namespace pacely
