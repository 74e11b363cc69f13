/*
 * Builds the run's summary as one line of JSON by appending text in a fixed order, so the order of
 * the statements is the order of the keys. The helpers turn durations and stream tallies into
 * text, and stats_json joins these with the histograms and the target objects it is handed. Parts
 * a run did not have still appear, as null, zeros or an empty list, except "producers", which is
 * left out when nothing was stamped.
 */
#include "run/run_stats.hpp"

#include <charconv>

#include "timing/log_histogram.hpp"

namespace pacely {
namespace {

// Fixed notation with three decimals gives microseconds: 1,234,567 ns becomes 1.234567 and prints
// as 1.235. std::to_chars ignores the locale, so the decimal separator stays a point, as JSON
// requires. The largest 64-bit count needs 13 digits before the point, well within the buffer.
std::string ms_text(std::chrono::nanoseconds ns) {
    char buffer[48];
    const double ms = static_cast<double>(ns.count()) / 1e6;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

std::string tally_json(const StreamTally& tally) {
    return "{\"lines\": " + std::to_string(tally.lines) +
           ", \"bytes\": " + std::to_string(tally.bytes) + "}";
}

} // namespace

std::string stats_json(const RunStats& stats) {
    // An empty Lateness answers for a run without a rate, so the keys below are written either
    // way.
    const Lateness none;
    const Lateness& late = stats.lateness != nullptr ? *stats.lateness : none;
    std::string text = "{\"pacely_stats\": 1, \"seed\": ";
    text += stats.seed ? std::to_string(*stats.seed) : "null";
    text += ", \"started_unix_ns\": " + std::to_string(stats.started_unix_ns);
    text += ", \"shard\": ";
    text += stats.shard ? "{\"index\": " + std::to_string(stats.shard->index) +
                              ", \"count\": " + std::to_string(stats.shard->count) + "}"
                        : "null";
    text += ", \"start_skew_ms\": ";
    text += stats.start_skew ? ms_text(*stats.start_skew) : "null";
    text += ", \"time_ms\": " + ms_text(stats.took);
    text += ", \"streams\": {\"out\": " + tally_json(stats.out) +
            ", \"err\": " + tally_json(stats.err) + "}";
    text += ", \"scheduled_lines\": " + std::to_string(late.lines());
    text += ", \"late_lines\": " + std::to_string(late.late_lines());
    text += ", \"lateness_max_ms\": " + ms_text(late.largest());
    text += ", \"lateness_p99_ms\": " + ms_text(late.quantile(0.99));
    text += ", \"lateness_histogram\": " + histogram_json(late.histogram());
    text += ", \"gap_max_ms\": " +
            ms_text(stats.gaps != nullptr ? stats.gaps->largest() : std::chrono::nanoseconds{0});
    text += ", \"gap_histogram\": ";
    text += stats.gaps != nullptr ? histogram_json(*stats.gaps) : "[]";
    // Each target is a finished JSON object and goes in as it is; quoting or escaping it here
    // would break the document.
    text += ", \"targets\": [";
    for (std::size_t i = 0; i < stats.targets.size(); ++i)
        text += (i == 0 ? "" : ", ") + stats.targets[i];
    text += "]";
    if (stats.stamps != nullptr) {
        // Producer ids hold only characters that JSON strings take as they are.
        std::vector<const StampTally*> all{stats.stamps};
        // The main producer comes first, and the others are listed only when it is set.
        all.insert(all.end(), stats.more_stamps.begin(), stats.more_stamps.end());
        text += ", \"producers\": {";
        for (std::size_t i = 0; i < all.size(); ++i) {
            const StampTally& s = *all[i];
            text += (i == 0 ? "\"" : ", \"") + s.producer +
                    "\": {\"lines\": " + std::to_string(s.lines);
            text += ", \"last_sequence\": ";
            text += s.last_sequence ? std::to_string(*s.last_sequence) : "null";
            text += "}";
        }
        text += "}";
    }
    text += "}\n";
    return text;
}

} // namespace pacely
