#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/system/result.hpp>

#include "pauses/shard_share.hpp"
#include "timing/log_histogram.hpp"

namespace pacely {

// What one run's stats file says, as far as merging goes.
struct RunSummary {
    std::optional<Shard> shard;
    // When the run started, in nanoseconds since the Unix epoch; 0 when the file doesn't say.
    std::int64_t started_unix_ns = 0;
    std::uint64_t out_lines = 0;
    std::uint64_t out_bytes = 0;
    std::uint64_t err_lines = 0;
    std::uint64_t err_bytes = 0;
    std::uint64_t scheduled_lines = 0;
    std::uint64_t late_lines = 0;
    std::uint64_t lost_lines = 0;
    std::uint64_t reconnects = 0;
    LogHistogram lateness;
    LogHistogram gaps;
    // Where it came from, for messages.
    std::string source;
};

// The runs of a whole job added up.
struct MergedStats {
    // The shard count the runs claim; none when no run was a shard.
    std::optional<std::uint64_t> shard_count;
    std::vector<std::uint64_t> shards_seen;
    std::vector<std::uint64_t> shards_missing;
    // Runs read, and those left out as an earlier try of a shard seen again.
    std::uint64_t runs = 0;
    std::uint64_t retried = 0;
    RunSummary total;
};

// The stats documents a text holds, one a line: bare JSON objects, or after "pacely-stats "
// anywhere in a line (as a log collector prints a container's standard error). Other lines are
// skipped; a line that looks like a document but isn't one fails, naming `source` and the line.
[[nodiscard]] boost::system::result<std::vector<RunSummary>, std::string>
summaries_in_text(std::string_view text, std::string_view source);

// The runs added up: sums exact, histograms merged bucket by bucket, and of two runs of one shard
// index only the one that started later. Fails when two runs claim different shard counts.
[[nodiscard]] boost::system::result<MergedStats, std::string>
merge_runs(std::vector<RunSummary> runs);

// The merged stats as one JSON object on one line with its LF.
[[nodiscard]] std::string merged_json(const MergedStats& merged);

// A short table of the merged stats for a person, each line ending in LF.
[[nodiscard]] std::string merged_table(const MergedStats& merged);

} // namespace pacely
