#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/line_sink.hpp"
#include "output/line_stamp.hpp"
#include "pauses/shard_share.hpp"
#include "timing/lateness.hpp"
#include "timing/log_histogram.hpp"

namespace pacely {

// What a run's summary holds.
struct RunStats {
    // The seed of the run's pauses; none when they came from the OS's random source.
    std::optional<std::uint64_t> seed;
    std::chrono::nanoseconds took{0};
    StreamTally out;
    StreamTally err;
    // The lines on a rate's schedule; none without a rate.
    const Lateness* lateness = nullptr;
    // The stamped lines' producer; none when lines were not stamped.
    const StampTally* stamps = nullptr;
    // When the run started, in nanoseconds since the Unix epoch.
    std::int64_t started_unix_ns = 0;
    // Which shard of a run of many this was; none for a run of its own.
    std::optional<Shard> shard;
    // How long after start_at the run started; none without start_at.
    std::optional<std::chrono::nanoseconds> start_skew;
    // The gaps between two standard-output lines written; none when they were not counted.
    const LogHistogram* gaps = nullptr;
    // What reached each target, one JSON object each.
    std::vector<std::string> targets = {};
    // The producers of the other connections, beside `stamps`.
    std::vector<const StampTally*> more_stamps = {};
};

// The summary as one JSON object on one line with its LF: "pacely_stats" (its format, 1), "seed",
// "started_unix_ns", "shard" ({"index", "count"} or null), "start_skew_ms" (or null), "time_ms",
// "streams" (lines and bytes of "out" and "err"), "scheduled_lines", "late_lines",
// "lateness_max_ms", "lateness_p99_ms" and the lateness histogram as [highest microsecond, count]
// pairs, "gap_max_ms" and "gap_histogram" in the same form for the gaps between standard-output
// lines, "targets" (what reached each), times to the microsecond; with stamps "producers", each
// producer's "lines" and "last_sequence" (null before any line).
[[nodiscard]] std::string stats_json(const RunStats& stats);

} // namespace pacely
