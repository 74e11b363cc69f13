#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "output/file_sink.hpp"
#include "output/line_stamp.hpp"
#include "output/target.hpp"
#include "pauses/pause_plan.hpp"
#include "pauses/shard_share.hpp"
#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "replay/cast_replay.hpp"
#include "settings/configuration.hpp"
#include "timing/rate_waiter.hpp"
#include "timing/schedule.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Pauses drawn uniformly from a range after every line.
struct PacedPlay {
    std::uint64_t min_ms = 0;
    std::uint64_t max_ms = 0;
    // None for fresh bits from the OS for each pause.
    std::optional<std::uint64_t> seed;
};

// A rate, shaped pauses or bursts, with lateness, stamps and a shard's share of the lines.
struct RatePlay {
    PausePlan pauses;
    Late late = Late::Shift;
    // Whether the lateness of the rate's lines is counted.
    bool counts_lateness = false;
    std::optional<StampStyle> stamp;
    // The lines played: with `every` above 1, lines `first_line`, `first_line` + `every`, ...
    std::uint64_t first_line = 0;
    std::uint64_t every = 1;
    // Whether the rate's schedule counts from the run's start (start_at) rather than the task's.
    bool schedule_from_run_start = false;
};

// A timed script, to standard error.
struct ScriptPlay {
    ScriptFormat format = ScriptFormat::First;
};

// A log paced by its own stamps.
struct StampedPlay {
    TimeFrom from;
};

// A recording, to both streams.
struct CastPlay {
    std::optional<TurnSettings> turns;
    PtyPlayback pty_playback = PtyPlayback::Raw;
};

using Play = std::variant<PacedPlay, RatePlay, ScriptPlay, StampedPlay, CastPlay>;

// The stream a task writes, for its report; a recording writes both.
enum class TaskStream { Out, Err, Both };

// When a task's clock starts: each wait counted from the last, or on one clock from the task's
// start or from the process's (so that the start-up counts).
struct TimingPlan {
    Schedule schedule = Schedule::Counted;
    bool from_run_start = false;
};

// Where the standard-output lines go instead of descriptor 1.
struct TargetPlan {
    Target target;
    std::optional<RotatePolicy> rotate;
    // The setting as written, which names it, and how a network target is written to.
    std::string text;
    NetworkOptions network;
    // Which of the target's connections this task writes to.
    std::uint64_t connection = 0;
};

// One replay of the run.
struct TaskPlan {
    TaskStream stream = TaskStream::Out;
    // The file, opened for each pass; none for standard input, read once as it arrives.
    std::optional<std::filesystem::path> file;
    Play play;
    TimingPlan timing;
    std::uint64_t repeat = 1;
    std::optional<TimeRewrite> rewrite;
    // Where a standard-output task's lines go instead of the stream; none for the stream.
    std::optional<TargetPlan> to = std::nullopt;
    // The id this task's stamped lines carry; none for the run's own producer.
    std::optional<std::string> producer = std::nullopt;
};

// How the run ends when nothing failed.
struct EndPlan {
    int exit_status = pacely::exit_status::success;
    bool exit_status_given = false;
    std::optional<std::uint64_t> stop_after;
    std::optional<std::uint64_t> term_delay;
    std::optional<int> term_exit_status;
    std::optional<int> stop_signal;
};

// What a run does, decided from the checked settings before anything runs.
struct RunPlan {
    // The standard-output task first; a task with nothing to play is not here.
    std::vector<TaskPlan> tasks;
    EndPlan end;
    // The run's seed, drawn when a summary names it or a shape needs the generator.
    std::optional<std::uint64_t> seed;
    std::optional<std::string> stats_file;
    bool stats_print = false;
    unsigned threads = 1;
    bool replays_alone = false;
    WaitControls controls;
    std::optional<std::int64_t> start_at_unix_ns;
    std::optional<Shard> shard;
    // The id the stamped lines carry; none when lines are not stamped.
    std::optional<std::string> producer;
    // What a stand-in's report names in place of the task.
    std::optional<std::string> stand_in;
    bool records_anew = false;
};

// The threads the replays of `cfg` can use, the calling thread among them: one per replay, at
// least one. An idle extra thread is not free: while threads share the descriptor table, every
// write(2) of the others costs the kernel more.
[[nodiscard]] unsigned worker_threads(const PacelyConfig& cfg) noexcept;

// Whether the one replay of `cfg` that has something to play runs alone on its runtime's one
// thread and waits for nothing but time, so that its waits may sleep that thread: a recording's
// playback without turns, or one file replayed with uniform pauses, by its stamps or as a script,
// with no other file and no standard input.
[[nodiscard]] bool replays_alone(const PacelyConfig& cfg) noexcept;

// Whether the standard-output replay needs more than uniform pauses counted in milliseconds:
// a rate, a pause shape, bursts, a summary, stamps, a shard or standard input.
[[nodiscard]] bool uses_pause_plan(const PacelyConfig& cfg) noexcept;

// What `cfg`'s rate, pause and burst settings plan for the standard-output replay, its
// generator seeded with `seed`.
[[nodiscard]] PausePlan pause_plan_of(const PacelyConfig& cfg, std::optional<std::uint64_t> seed);

// The controls of `cfg` every replay's waits honour: its speed and cap.
[[nodiscard]] WaitControls controls_of(const PacelyConfig& cfg) noexcept;

// The largest seed a run draws for itself: 2^53 - 1, the largest whole number the command line
// takes exactly.
inline constexpr std::uint64_t drawn_seed_max = (std::uint64_t{1} << 53) - 1;

// The seed of the run's pauses: the one given, else one drawn by `fill` (at most drawn_seed_max)
// when a summary is to name it or a shape other than uniform needs the generator; none for fresh
// bits from the OS for each pause.
[[nodiscard]] std::optional<std::uint64_t>
seed_of_run(const PacelyConfig& cfg, RandomPauses::Fill fill = platform::fill_random);

// The plan of the run `cfg` describes, its seed drawn by `fill` when one is needed.
[[nodiscard]] RunPlan plan_run(const PacelyConfig& cfg,
                               RandomPauses::Fill fill = platform::fill_random);

} // namespace pacely
