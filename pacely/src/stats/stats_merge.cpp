/*
 * Reads pacely's stats out of text, adds up the runs and prints the sum. The text is cut into
 * lines, each line that holds a stats document becomes a RunSummary, and the merge then checks
 * shard counts, drops the earlier tries of a shard and adds the rest into one total. The JSON and
 * the table are both made from that total, so their percentiles come from the merged histograms
 * and are not averages of the runs' percentiles. Errors travel up as messages that begin with the
 * source and line, and the first one ends the work.
 */
#include "stats/stats_merge.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace pacely {
namespace {

namespace json = boost::json;

using Fail = std::string;

// A count: a non-negative integer, or a double that is a whole number, as JSON readers may give.
std::optional<std::uint64_t> count_of(const json::value& v) {
    if (v.is_uint64())
        return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0)
        return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// A missing or null key reads as 0, so a document may leave out counts it has nothing to say
// about. A value that is there but is not a count, such as -1 or a string, fails with the key's
// name.
boost::system::result<std::uint64_t, Fail> count_at(const json::object& o, std::string_view key,
                                                    std::string_view source) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || v->is_null())
        return 0;
    if (const auto n = count_of(*v))
        return *n;
    return Fail(std::string(source) + ": \"" + std::string(key) + "\" is not a count");
}

// Reads a time in milliseconds as whole nanoseconds; as with counts, a missing or null key is 0.
boost::system::result<std::chrono::nanoseconds, Fail>
ms_at(const json::object& o, std::string_view key, std::string_view source) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || v->is_null())
        return std::chrono::nanoseconds(0);
    if (!v->is_number())
        return Fail(std::string(source) + ": \"" + std::string(key) + "\" is not a number");
    const double ms = v->to_number<double>();
    // The negated comparison turns away NaN as well as negative numbers. The upper bound keeps the
    // cast below in range: 9e12 ms is 9e18 ns, just under the largest 64-bit signed value of about
    // 9.22e18.
    if (!(ms >= 0) || ms > 9e12)
        return Fail(std::string(source) + ": \"" + std::string(key) + "\" is out of range");
    // Adding 0.5 before the cast cuts off the fraction rounds to the nearest nanosecond: 1.2345678
    // ms is 1234567.8 ns, becomes 1234568.3 and ends as 1234568.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6 + 0.5));
}

// Adds the pairs to `into` as it goes, so a bad pair leaves the earlier ones in it. That does no
// harm here because the caller gives up the whole run on a failure.
boost::system::result<void, Fail> read_histogram(const json::object& o, std::string_view key,
                                                 std::string_view source, LogHistogram& into) {
    const auto* v = o.if_contains(key);
    if (v == nullptr || v->is_null())
        return {};
    const Fail bad = std::string(source) + ": \"" + std::string(key) +
                     "\" is not a list of [microseconds, count] pairs";
    if (!v->is_array())
        return bad;
    for (const auto& pair : v->get_array()) {
        if (!pair.is_array() || pair.get_array().size() != 2)
            return bad;
        const auto top = count_of(pair.get_array()[0]);
        const auto n = count_of(pair.get_array()[1]);
        if (!top || !n)
            return bad;
        into.add(*top, *n);
    }
    return {};
}

// When the document has no streams, or not the one called `name`, `lines` and `bytes` keep what
// they held, which is 0 in a new RunSummary.
boost::system::result<void, Fail> read_stream(const json::object& doc, std::string_view name,
                                              std::string_view source, std::uint64_t& lines,
                                              std::uint64_t& bytes) {
    const auto* streams = doc.if_contains("streams");
    if (streams == nullptr)
        return {};
    const Fail bad = std::string(source) + ": \"streams\" is not an object of line and byte counts";
    // Unlike a null count, a null in place of this object fails.
    if (!streams->is_object())
        return bad;
    const auto* s = streams->get_object().if_contains(name);
    if (s == nullptr)
        return {};
    if (!s->is_object())
        return bad;
    // Both counts are read and checked before either is stored, so a failure changes neither
    // output.
    auto l = count_at(s->get_object(), "lines", source);
    auto b = count_at(s->get_object(), "bytes", source);
    if (!l)
        return l.error();
    if (!b)
        return b.error();
    lines = *l;
    bytes = *b;
    return {};
}

// Three decimals, so down to the microsecond: 1234567 ns gives "1.235". The longest value, about
// 9.2e12 ms, needs 13 digits, a point, three decimals and perhaps a sign, so the buffer can't run
// out and the error code isn't looked at.
std::string ms_text(std::chrono::nanoseconds ns) {
    char buffer[48];
    const double ms = static_cast<double>(ns.count()) / 1e6;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed, 3);
    return std::string(buffer, r.ptr);
}

// The maximum comes from largest() rather than from a quantile, so it can carry the figure a run
// stated apart from its buckets.
std::string quantiles_json(const LogHistogram& h) {
    return "{\"p50\": " + ms_text(h.quantile(0.5)) + ", \"p90\": " + ms_text(h.quantile(0.9)) +
           ", \"p99\": " + ms_text(h.quantile(0.99)) + ", \"p999\": " + ms_text(h.quantile(0.999)) +
           ", \"max\": " + ms_text(h.largest()) + "}";
}

std::string numbers_json(const std::vector<std::uint64_t>& numbers) {
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    return text + "]";
}

// "0-3, 7": runs of consecutive numbers, for a person.
std::string numbers_text(const std::vector<std::uint64_t>& numbers) {
    // Expects ascending numbers without repeats, as merge_runs lists the missing shards. For 0, 1,
    // 2, 3, 7 the first turn moves `j` from 0 to 3 and writes "0-3"; the next starts at position 4
    // and writes ", 7".
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(numbers[i]);
        if (j > i) {
            text += '-';
            text += std::to_string(numbers[j]);
        }
        i = j + 1;
    }
    return text.empty() ? "none" : text;
}

// The run that a stats document describes; fails with a message naming `source` when `doc` is
// not one of pacely's stats documents or a field has the wrong type.
boost::system::result<RunSummary, std::string> run_summary_of(const json::object& doc,
                                                              std::string_view source) {
    // The marker has to be a count, but its value is not compared with anything.
    const auto* marker = doc.if_contains("pacely_stats");
    if (marker == nullptr || !count_of(*marker))
        return Fail(std::string(source) + ": not a pacely stats document");
    RunSummary run;
    run.source = std::string(source);
    if (const auto* shard = doc.if_contains("shard"); shard != nullptr && !shard->is_null()) {
        const Fail bad = std::string(source) + ": \"shard\" is not {\"index\": I, \"count\": N}";
        if (!shard->is_object())
            return bad;
        const auto* i = shard->get_object().if_contains("index");
        const auto* n = shard->get_object().if_contains("count");
        // A key that is missing and one of the wrong type both end as none here, so a single test
        // below covers them.
        const auto index = i ? count_of(*i) : std::nullopt;
        const auto count = n ? count_of(*n) : std::nullopt;
        // Indexes start at 0, so a count of 4 allows 0 to 3. merge_runs relies on this bound when
        // it walks from 0 to the count to find the missing shards.
        if (!index || !count || *count == 0 || *index >= *count)
            return bad;
        run.shard = Shard{*index, *count};
    }
    // A run that gives no start keeps 0, and so loses to a try of the same shard with any positive
    // start.
    if (const auto* started = doc.if_contains("started_unix_ns");
        started != nullptr && !started->is_null()) {
        if (!started->is_int64())
            return Fail(std::string(source) + ": \"started_unix_ns\" is not an integer");
        run.started_unix_ns = started->get_int64();
    }
    if (auto r = read_stream(doc, "out", source, run.out_lines, run.out_bytes); !r)
        return r.error();
    if (auto r = read_stream(doc, "err", source, run.err_lines, run.err_bytes); !r)
        return r.error();
    // Each key is paired with the address of its field, so one loop reads and checks all four
    // counts.
    for (auto [key, into] :
         {std::pair{"scheduled_lines", &run.scheduled_lines},
          std::pair{"late_lines", &run.late_lines}, std::pair{"lost_lines", &run.lost_lines},
          std::pair{"reconnects", &run.reconnects}}) {
        auto n = count_at(doc, key, source);
        if (!n)
            return n.error();
        *into = *n;
    }
    if (auto r = read_histogram(doc, "lateness_histogram", source, run.lateness); !r)
        return r.error();
    if (auto r = read_histogram(doc, "gap_histogram", source, run.gaps); !r)
        return r.error();
    auto late_max = ms_at(doc, "lateness_max_ms", source);
    if (!late_max)
        return late_max.error();
    // The maximum is stated apart from the buckets, so it is passed on after they are loaded; a
    // document without one passes 0.
    run.lateness.raise_largest(*late_max);
    auto gap_max = ms_at(doc, "gap_max_ms", source);
    if (!gap_max)
        return gap_max.error();
    run.gaps.raise_largest(*gap_max);
    return run;
}

} // namespace

// Works on views into `text` and cuts one line off its front at each turn. An error in a line that
// is pacely's fails the whole text, and the runs found before it are dropped with it.
boost::system::result<std::vector<RunSummary>, std::string>
summaries_in_text(std::string_view text, std::string_view source) {
    static constexpr std::string_view tag = "pacely-stats ";
    std::vector<RunSummary> runs;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its LF: find then gives npos, the line is all that is left, and
        // the emptied view ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        // Takes off the CR of a CRLF line end.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view doc_text;
        // The tag is looked for anywhere in the line, because a log collector may put its own
        // prefix before it. Without the tag, a line counts as a candidate only if its first
        // character other than a space or tab is an opening brace.
        const auto at = line.find(tag);
        const bool tagged = at != std::string_view::npos;
        if (tagged)
            doc_text = line.substr(at + tag.size());
        else if (const auto first = line.find_first_not_of(" \t");
                 first != std::string_view::npos && line[first] == '{')
            doc_text = line.substr(first);
        else
            continue;
        const std::string where = std::string(source) + ":" + std::to_string(line_number);
        boost::system::error_code ec;
        // With an error code given, parse reports bad syntax through it instead of throwing. The
        // rest of the line has to be one JSON value, so text after the closing brace is an error
        // too.
        const json::value doc = json::parse(doc_text, ec);
        if (ec || !doc.is_object()) {
            // A bare line of braces that isn't JSON is someone else's; after the tag it is ours.
            if (tagged)
                return Fail(where + ": the stats after \"pacely-stats\" are not one JSON object");
            continue;
        }
        // A bare object is someone else's unless it says it is ours.
        if (!tagged && doc.get_object().if_contains("pacely_stats") == nullptr)
            continue;
        auto run = run_summary_of(doc.get_object(), where);
        if (!run)
            return run.error();
        runs.push_back(std::move(*run));
    }
    return runs;
}

// Goes over the runs three times: to check that the shard counts agree, to choose one run for each
// shard index, and to add up the chosen ones. Choosing has to be finished before adding, since a
// later run can still push out one chosen earlier. Runs that are not shards have no index to
// compare, so each of them counts.
boost::system::result<MergedStats, std::string> merge_runs(std::vector<RunSummary> runs) {
    MergedStats merged;
    std::optional<RunSummary> claim;
    for (const auto& run : runs) {
        if (!run.shard)
            continue;
        // The first run with a shard sets the count that the others must match, and is kept so
        // that the message can name both sides.
        if (!merged.shard_count) {
            merged.shard_count = run.shard->count;
            claim = run;
        } else if (*merged.shard_count != run.shard->count) {
            return Fail(run.source + ": shard count " + std::to_string(run.shard->count) +
                        " differs from " + std::to_string(*merged.shard_count) + " in " +
                        claim->source);
        }
    }
    // Of two runs of one index (a retried pod), the later start counts.
    std::map<std::uint64_t, std::size_t> latest;
    // `latest` maps a shard index to the position of its best run so far, and `counted` marks the
    // runs that go into the total.
    std::vector<bool> counted(runs.size(), true);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].shard)
            continue;
        const auto [at, fresh] = latest.try_emplace(runs[i].shard->index, i);
        if (fresh)
            continue;
        // Each repeat of an index leaves out exactly one run, whichever side wins, so `runs` and
        // `retried` add up to the number of runs given.
        ++merged.retried;
        // Starts of 10, 30 and 20 for one index leave the second run: it pushes out the first, and
        // the third loses to it. The comparison is strict, so on equal starts, such as the same
        // file given twice, the run read first stays.
        if (runs[i].started_unix_ns > runs[at->second].started_unix_ns) {
            counted[at->second] = false;
            at->second = i;
        } else {
            counted[i] = false;
        }
    }
    // Counts and histograms are all that is added here; the total's own shard, start and source
    // keep their defaults.
    RunSummary& total = merged.total;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!counted[i])
            continue;
        const RunSummary& run = runs[i];
        ++merged.runs;
        total.out_lines += run.out_lines;
        total.out_bytes += run.out_bytes;
        total.err_lines += run.err_lines;
        total.err_bytes += run.err_bytes;
        total.scheduled_lines += run.scheduled_lines;
        total.late_lines += run.late_lines;
        total.lost_lines += run.lost_lines;
        total.reconnects += run.reconnects;
        total.lateness.merge(run.lateness);
        total.gaps.merge(run.gaps);
    }
    // The map is walked in key order, so `shards_seen` comes out ascending and without repeats,
    // which the search for the missing ones needs.
    if (merged.shard_count) {
        for (const auto& [index, run] : latest)
            merged.shards_seen.push_back(index);
        // Walks all indexes and the seen list side by side. With a count of 4 and shards 0 and 2
        // seen, `next` moves on at 0 and at 2, while 1 and 3 go to the missing list.
        for (std::uint64_t i = 0, next = 0; i < *merged.shard_count; ++i) {
            if (next < merged.shards_seen.size() && merged.shards_seen[next] == i)
                ++next;
            else
                merged.shards_missing.push_back(i);
        }
    }
    return merged;
}

// The object is put together by hand, which works without escaping because its keys are fixed and
// no text from the inputs goes into it. Its marker key differs from the one summaries_in_text
// looks for, so a merged result is not itself an input to a further merge.
std::string merged_json(const MergedStats& m) {
    const RunSummary& t = m.total;
    std::string text = "{\"pacely_stats_merged\": 1, \"runs\": " + std::to_string(m.runs) +
                       ", \"retried\": " + std::to_string(m.retried) + ", \"shards\": ";
    // Shards are null when no run was a shard, which differs from a job whose lists happen to be
    // empty.
    if (m.shard_count)
        text += "{\"count\": " + std::to_string(*m.shard_count) +
                ", \"seen\": " + numbers_json(m.shards_seen) +
                ", \"missing\": " + numbers_json(m.shards_missing) + "}";
    else
        text += "null";
    text += ", \"streams\": {\"out\": {\"lines\": " + std::to_string(t.out_lines) +
            ", \"bytes\": " + std::to_string(t.out_bytes) +
            "}, \"err\": {\"lines\": " + std::to_string(t.err_lines) +
            ", \"bytes\": " + std::to_string(t.err_bytes) + "}}";
    text += ", \"scheduled_lines\": " + std::to_string(t.scheduled_lines);
    text += ", \"late_lines\": " + std::to_string(t.late_lines);
    text += ", \"lost_lines\": " + std::to_string(t.lost_lines);
    text += ", \"reconnects\": " + std::to_string(t.reconnects);
    text += ", \"lateness_ms\": " + quantiles_json(t.lateness);
    text += ", \"gap_ms\": " + quantiles_json(t.gaps);
    // The merged buckets are written out next to the percentiles, so a reader can work out other
    // percentiles from them.
    text += ", \"lateness_histogram\": " + histogram_json(t.lateness);
    text += ", \"gap_histogram\": " + histogram_json(t.gaps);
    text += "}\n";
    return text;
}

// Labels are padded to 11 characters so that the values line up. The notes on retries, shards and
// losses appear only when there is something to say.
std::string merged_table(const MergedStats& m) {
    const RunSummary& t = m.total;
    const auto quantiles = [](const LogHistogram& h) {
        // A histogram without samples has no percentiles to show.
        if (h.count() == 0)
            return std::string("none");
        return "p50 " + ms_text(h.quantile(0.5)) + "  p90 " + ms_text(h.quantile(0.9)) + "  p99 " +
               ms_text(h.quantile(0.99)) + "  p99.9 " + ms_text(h.quantile(0.999)) + "  max " +
               ms_text(h.largest()) + " ms";
    };
    std::string text;
    text += "runs       " + std::to_string(m.runs);
    if (m.retried != 0)
        text += " (" + std::to_string(m.retried) + " earlier tries of a shard left out)";
    text += "\n";
    if (m.shard_count) {
        // Appended piece by piece: GCC 12 warns falsely on a chain of `+` here.
        text += "shards     ";
        text += std::to_string(m.shards_seen.size());
        text += " of ";
        text += std::to_string(*m.shard_count);
        text += ", missing ";
        text += numbers_text(m.shards_missing);
        text += '\n';
    }
    text += "out        " + std::to_string(t.out_lines) + " lines, " + std::to_string(t.out_bytes) +
            " bytes\n";
    text += "err        " + std::to_string(t.err_lines) + " lines, " + std::to_string(t.err_bytes) +
            " bytes\n";
    text += "scheduled  " + std::to_string(t.scheduled_lines) + " lines, " +
            std::to_string(t.late_lines) + " late\n";
    // Either number being nonzero brings in the line, so a run that reconnected without losing
    // lines still shows it.
    if (t.lost_lines != 0 || t.reconnects != 0)
        text += "lost       " + std::to_string(t.lost_lines) + " lines, " +
                std::to_string(t.reconnects) + " reconnects\n";
    text += "lateness   " + quantiles(t.lateness) + "\n";
    text += "gaps       " + quantiles(t.gaps) + "\n";
    return text;
}

} // namespace pacely
