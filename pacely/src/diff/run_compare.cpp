/*
 * Compares a recorded run with a fresh one, and carries recorded text over into the fresh run
 * where ignore patterns match. compile turns the patterns into expressions, spans finds their
 * matches in a text, and both masked and keep_masked build on spans. compare_runs masks both sides
 * before it compares them, so what a pattern covers can't count as a difference. keep_masked
 * instead puts the recorded matches back into the fresh events, which event_lines can then write
 * out. A pattern that fails while matching ends either operation with a MaskError.
 */
#include "diff/run_compare.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <ordwell/quoted.hpp>

#include "diff/line_diff.hpp"
#include "formats/asciicast_writer.hpp"

namespace pacely {
namespace {

// A signal takes precedence when an outcome holds an exit status too.
std::string end_text(const CastOutcome& o) {
    if (o.signal)
        return "signal " + std::to_string(*o.signal);
    if (o.exit_status)
        return "status " + std::to_string(*o.exit_status);
    return "no end";
}

// The data of the events of `code` joined, and where each event starts in it.
std::string stream_text(const std::vector<CastEvent>& events, std::string_view code,
                        std::vector<std::size_t>* starts = nullptr) {
    std::string text;
    for (const auto& e : events)
        if (e.code == code) {
            // Taken before the append, so it is the offset of the event's first byte. An empty
            // event shares its offset with the next: "ab", "", "c" give 0, 2, 2.
            if (starts != nullptr)
                starts->push_back(text.size());
            text += e.data;
        }
    return text;
}

} // namespace

boost::system::result<IgnoreMasks, MaskError>
IgnoreMasks::compile(std::span<const std::string> patterns) {
    IgnoreMasks masks;
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            return MaskError{"an empty --ignore pattern would match everywhere"};
        try {
            // no_mod_m makes ^ and $ stand for the ends of the whole text rather than of each line
            // in it.
            masks.expressions_.emplace_back(pattern,
                                            boost::regex::ECMAScript | boost::regex::no_mod_m);
        } catch (const std::runtime_error& e) {
            return MaskError{"--ignore " + ordwell::quoted(pattern) +
                             " is not a regular expression: " + e.what()};
        }
        // Stays parallel to expressions_: spans names a failing expression by the pattern at the
        // same index.
        masks.patterns_.push_back(pattern);
    }
    return masks;
}

// Returns matches in ascending order without overlap, which masked and keep_masked rely on. Each
// round searches with every expression from `from` on and keeps the leftmost match, the longest at
// a tie. With the patterns "ab" and "abc", "xabcab" gives 1-4, then 4-6.
boost::system::result<std::vector<IgnoreMasks::Span>, MaskError>
IgnoreMasks::spans(std::string_view text) const {
    std::vector<Span> found;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t from = 0;
    while (from <= text.size() && !expressions_.empty()) {
        std::optional<Span> best;
        for (std::size_t i = 0; i < expressions_.size(); ++i) {
            // Empty matches are refused, so each match ends past `from` and the loop moves on.
            auto flags = boost::match_default | boost::match_not_null;
            // Past the start, the character before `from` is there to look at, so ^ and \b are not
            // judged as if the text began here.
            if (from > 0)
                flags |= boost::match_prev_avail;
            boost::cmatch m;
            try {
                if (!boost::regex_search(begin + from, end, m, expressions_[i], flags))
                    continue;
            } catch (const std::runtime_error& e) {
                return MaskError{"--ignore " + ordwell::quoted(patterns_[i]) + ": " + e.what()};
            }
            const Span s{static_cast<std::size_t>(m[0].first - begin),
                         static_cast<std::size_t>(m[0].second - begin)};
            if (!best || s.start < best->start || (s.start == best->start && s.end > best->end))
                best = s;
        }
        if (!best)
            break;
        found.push_back(*best);
        from = best->end;
    }
    return found;
}

boost::system::result<std::string, MaskError> IgnoreMasks::masked(std::string_view text) const {
    auto found = spans(text);
    if (!found)
        return found.error();
    std::string out;
    std::size_t at = 0;
    for (const auto& s : *found) {
        out.append(text.substr(at, s.start - at));
        out += mask;
        at = s.end;
    }
    out.append(text.substr(at));
    return boost::system::result<std::string, MaskError>(boost::system::in_place_value,
                                                         std::move(out));
}

boost::system::result<RunDifference, MaskError>
compare_runs(const std::vector<CastEvent>& recorded, const std::vector<CastEvent>& fresh,
             const IgnoreMasks& masks, std::optional<double> timing_pct, std::string_view name) {
    const CastOutcome a = cast_outcome(recorded);
    const CastOutcome b = cast_outcome(fresh, &a.turn_starts);
    RunDifference d;
    const std::string head(name);
    // Both streams take the same path. The diffs are made of masked text, so they show the mask in
    // place of what a pattern matched.
    for (const auto& [code, label, out] : {std::tuple{&CastOutcome::out, "stdout", &d.out_diff},
                                           std::tuple{&CastOutcome::err, "stderr", &d.err_diff}}) {
        auto old_text = masks.masked(a.*code);
        if (!old_text)
            return old_text.error();
        auto new_text = masks.masked(b.*code);
        if (!new_text)
            return new_text.error();
        *out = unified_diff(*old_text, *new_text, head + " " + label + " (recorded)",
                            head + " " + label + " (fresh)");
    }
    if (a.exit_status != b.exit_status || a.signal != b.signal)
        d.end = std::pair(end_text(a), end_text(b));
    if (a.turn_answers.size() != b.turn_answers.size())
        d.turn_counts = std::pair(a.turn_answers.size(), b.turn_answers.size());
    // Only the turns both runs have are compared, numbered from 1. With 3 recorded and 2 fresh,
    // turns 1 and 2 are compared and turn_counts holds the rest of the news.
    for (std::size_t i = 0; i < std::min(a.turn_answers.size(), b.turn_answers.size()); ++i) {
        // Each answer is masked as a text of its own, so a match can't reach across turns, and ^
        // means the start of the answer.
        auto old_answer = masks.masked(a.turn_answers[i]);
        if (!old_answer)
            return old_answer.error();
        auto new_answer = masks.masked(b.turn_answers[i]);
        if (!new_answer)
            return new_answer.error();
        if (*old_answer != *new_answer)
            d.turns.push_back(i + 1);
    }
    if (timing_pct) {
        // Both limits must be passed. At 50 percent a gap of 1000000 us may move by 500000 without
        // being listed; a move of 600000 is, if it also reaches timing_noise_us. For an old gap of
        // 0 the noise limit decides.
        const auto changed = [&](std::uint64_t old_us, std::uint64_t new_us) {
            const double moved =
                std::fabs(static_cast<double>(new_us) - static_cast<double>(old_us));
            return moved >= static_cast<double>(timing_noise_us) &&
                   moved > *timing_pct / 100.0 * static_cast<double>(old_us);
        };
        // Gaps are paired by index, which makes sense only when both runs have the same codes in
        // the same order; the data may differ.
        const bool aligned =
            recorded.size() == fresh.size() &&
            std::equal(recorded.begin(), recorded.end(), fresh.begin(),
                       [](const CastEvent& x, const CastEvent& y) { return x.code == y.code; });
        if (aligned) {
            std::uint64_t old_last = 0, new_last = 0;
            for (std::size_t i = 0; i < recorded.size(); ++i) {
                // The min keeps the unsigned subtraction from wrapping when a time goes backwards:
                // 300 after 500 gives a gap of 0.
                const std::uint64_t old_gap =
                    recorded[i].time_us - std::min(old_last, recorded[i].time_us);
                const std::uint64_t new_gap =
                    fresh[i].time_us - std::min(new_last, fresh[i].time_us);
                if (changed(old_gap, new_gap))
                    d.gaps.push_back(GapChange{i + 1, old_gap, new_gap});
                old_last = recorded[i].time_us;
                new_last = fresh[i].time_us;
            }
        } else {
            const std::uint64_t old_len = recorded.empty() ? 0 : recorded.back().time_us;
            const std::uint64_t new_len = fresh.empty() ? 0 : fresh.back().time_us;
            // Index 0 stands for the run as a whole, measured by the time of its last event, as
            // single gaps count from 1.
            if (changed(old_len, new_len))
                d.gaps.push_back(GapChange{0, old_len, new_len});
        }
    }
    return d;
}

// Matches are paired by order alone: the k-th fresh match gets the text of the k-th recorded one.
// Fresh matches without a partner stay as they are, and so do the times and codes of the events.
boost::system::result<std::vector<CastEvent>, MaskError>
keep_masked(const std::vector<CastEvent>& recorded, std::vector<CastEvent> fresh,
            const IgnoreMasks& masks) {
    if (masks.empty())
        return fresh;
    for (const std::string_view code : {"o", "e", "i"}) {
        const std::string old_text = stream_text(recorded, code);
        std::vector<std::size_t> starts;
        const std::string new_text = stream_text(fresh, code, &starts);
        auto old_spans = masks.spans(old_text);
        if (!old_spans)
            return old_spans.error();
        auto new_spans = masks.spans(new_text);
        if (!new_spans)
            return new_spans.error();
        const std::size_t pairs = std::min(old_spans->size(), new_spans->size());
        std::size_t k = 0;
        std::size_t n = 0;
        for (auto& e : fresh) {
            if (e.code != code)
                continue;
            // `n` counts just the events of this code, as `starts` does. The offsets refer to
            // new_text, a copy, so they hold while the events are rewritten.
            const std::size_t from = starts[n++];
            const std::size_t to = from + e.data.size();
            std::string data;
            std::size_t at = from;
            // Matches that begin before this event and reach into it were put back whole there.
            while (k < pairs && (*new_spans)[k].start < to) {
                // A match may span events. Recorded "t=12\n", fresh "t=9" and "87\n", pattern \d+:
                // the fresh match is 2-5, so the first event becomes "t=12" and the second, whose
                // "87" is skipped, "\n".
                const auto& s = (*new_spans)[k];
                const std::size_t cut = std::max(s.start, at);
                data.append(new_text, at, cut - at);
                if (s.start >= from) {
                    const auto& o = (*old_spans)[k];
                    data.append(old_text, o.start, o.end - o.start);
                }
                at = std::min(std::max(s.end, at), to);
                // `k` stays on this match, so the next event of this code drops its share of it.
                if (s.end > to)
                    break;
                ++k;
            }
            data.append(new_text, at, to - at);
            e.data = std::move(data);
        }
    }
    return fresh;
}

// Writes the events in the order given, with no header line before them.
std::string event_lines(const std::vector<CastEvent>& events) {
    std::string text;
    for (const auto& e : events)
        append_cast_event(text, e.time_us, e.code, e.data);
    return text;
}

} // namespace pacely
