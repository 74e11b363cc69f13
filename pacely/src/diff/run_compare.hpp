#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>
#include <boost/system/result.hpp>

#include "diff/cast_file.hpp"

namespace pacely {

// Why the masks can't be used or applied, as one line.
struct MaskError {
    std::string text;
};

// What --ignore masks: regular expressions (ECMAScript syntax) whose matches are left out of the
// comparison in both runs.
class IgnoreMasks {
public:
    // The text each match becomes in a compared text.
    static constexpr std::string_view mask = "<IGNORED>";

    // The patterns compiled; fails naming the first that is not a regular expression.
    [[nodiscard]] static boost::system::result<IgnoreMasks, MaskError>
    compile(std::span<const std::string> patterns);

    [[nodiscard]] bool empty() const noexcept { return expressions_.empty(); }

    // Where the matches of every pattern lie in `text`, in order, none overlapping: where two
    // overlap the one that starts first wins, then the longest. Fails naming the pattern when
    // matching it is too complex.
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    [[nodiscard]] boost::system::result<std::vector<Span>, MaskError>
    spans(std::string_view text) const;

    // `text` with each match as `mask`; fails as spans() does.
    [[nodiscard]] boost::system::result<std::string, MaskError> masked(std::string_view text) const;

private:
    std::vector<std::string> patterns_;
    std::vector<boost::regex> expressions_;
};

// A gap between two events that changed by more than the allowed share.
struct GapChange {
    // The event the gap ends at, counting from 1; 0 for the whole run's length.
    std::size_t event = 0;
    std::uint64_t recorded_us = 0;
    std::uint64_t fresh_us = 0;
};

// How a fresh run differs from its recording; empty fields where they agree.
struct RunDifference {
    std::string out_diff;
    std::string err_diff;
    // The end as "status N" or "signal N" in each, when they differ.
    std::optional<std::pair<std::string, std::string>> end;
    // Turns (counting from 1) whose answers differ, and the turn counts when those do.
    std::vector<std::size_t> turns;
    std::optional<std::pair<std::size_t, std::size_t>> turn_counts;
    std::vector<GapChange> gaps;

    [[nodiscard]] bool same() const noexcept {
        return out_diff.empty() && err_diff.empty() && !end && turns.empty() && !turn_counts &&
               gaps.empty();
    }
};

// A gap moved by less than this never counts as changed: the start of a process and the
// scheduler move times by as much from one run to the next.
inline constexpr std::uint64_t timing_noise_us = 10000;

// Compares the events of a recording with those of a fresh run, masking `masks` in both, and
// with `timing_pct` the gaps between events that moved by more than that share (and by at least
// timing_noise_us): each one when both runs have the same events in the same order, else the
// whole length. `name` heads the streams' diffs. Fails as the masks do.
[[nodiscard]] boost::system::result<RunDifference, MaskError>
compare_runs(const std::vector<CastEvent>& recorded, const std::vector<CastEvent>& fresh,
             const IgnoreMasks& masks, std::optional<double> timing_pct, std::string_view name);

// The fresh events with the recorded text put back where the masks matched: in each stream the
// n-th match of the fresh text takes the text of the n-th match of the recorded one (a match
// without a partner stays as it ran), within the event where the fresh match begins.
[[nodiscard]] boost::system::result<std::vector<CastEvent>, MaskError>
keep_masked(const std::vector<CastEvent>& recorded, std::vector<CastEvent> fresh,
            const IgnoreMasks& masks);

// The events as the recorder writes them, one line each.
[[nodiscard]] std::string event_lines(const std::vector<CastEvent>& events);

} // namespace pacely
