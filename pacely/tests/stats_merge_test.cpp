/*
 * Checks the lateness histogram and the merging of stats that several shards left in their logs.
 * The histogram tests compare merged quantiles with exact ones and rebuild a histogram from its
 * stored buckets. The merge tests build documents with `stats_line`, read them out of text with
 * `summaries_in_text`, and hand the runs to `merge_runs`. Errors can come from either step: a
 * malformed document fails the reading, while runs that disagree with each other fail the merge.
 */
#include "stats/stats_merge.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pauses/seeded_random.hpp"
#include "timing/log_histogram.hpp"

namespace pacely {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// The exact quantile of `values` by the same rank rule the histogram uses.
nanoseconds exact_quantile(std::vector<nanoseconds> values, double q) {
    std::sort(values.begin(), values.end());
    // Ranks count from 1: for 32000 values and q 0.5 the rank is 16000, at index 15999. The lower
    // bound of 1 keeps a q of 0 from giving index -1; `values` must not be empty.
    const auto rank = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))));
    return values[rank - 1];
}

TEST(LogHistogram, MergedQuantilesStayWithinOnePercentOfAllValues) {
    SeededRandom random(7);
    std::vector<LogHistogram> shards(16);
    std::vector<nanoseconds> all;
    for (auto& shard : shards) {
        for (int i = 0; i < 2000; ++i) {
            // Spread over six decades, from 1 µs to 1 s.
            const auto exponent = static_cast<double>(random.in_range(0, 6000)) / 1000.0;
            // The exponent runs from 0 to 6 and is drawn evenly, so each decade gets about as many
            // values as the next, and the relative error is tested on small and large values
            // alike.
            const nanoseconds value(static_cast<std::int64_t>(1000.0 * std::pow(10.0, exponent)));
            shard.note(value);
            all.push_back(value);
        }
    }
    LogHistogram merged;
    for (const auto& shard : shards)
        merged.merge(shard);
    EXPECT_EQ(merged.count(), all.size());
    EXPECT_EQ(merged.largest(), *std::max_element(all.begin(), all.end()));
    for (const double q : {0.5, 0.9, 0.99, 0.999}) {
        const auto exact = static_cast<double>(exact_quantile(all, q).count());
        const auto got = static_cast<double>(merged.quantile(q).count());
        // The extra 1000 ns allows for the histogram's whole microseconds: near 1 µs, one percent
        // would be just 10 ns.
        EXPECT_LE(std::abs(got - exact), exact * 0.01 + 1000.0) << "q " << q;
    }
}

// Each bucket is added back under its own top value, so that top must fall into the same bucket
// again. The values include zero, both sides of the power of two at 1024, and an hour.
TEST(LogHistogram, StoredBucketsReadBackToTheSameHistogram) {
    LogHistogram h;
    for (const std::int64_t us : {0LL, 1LL, 1023LL, 1024LL, 1500LL, 999'999LL, 3'600'000'000LL})
        h.note(microseconds(us));
    LogHistogram back;
    for (const auto& [top_us, count] : h.buckets())
        back.add(top_us, count);
    EXPECT_EQ(back.buckets(), h.buckets());
    EXPECT_EQ(histogram_json(h).substr(0, 17), "[[0, 1], [1, 1], ");
}

// `shard` and `histogram` go in as raw JSON, so a test can pass null or a malformed list. The
// default histogram holds two samples at 10 µs, and each document has one late line.
std::string stats_line(const std::string& shard, std::int64_t started, std::uint64_t lines,
                       const std::string& histogram = "[[10, 2]]") {
    return "{\"pacely_stats\": 1, \"shard\": " + shard +
           ", \"started_unix_ns\": " + std::to_string(started) +
           ", \"streams\": {\"out\": {\"lines\": " + std::to_string(lines) +
           ", \"bytes\": " + std::to_string(lines * 10) +
           "}, \"err\": {\"lines\": 0, \"bytes\": 0}}, \"scheduled_lines\": " +
           std::to_string(lines) + ", \"late_lines\": 1, \"lateness_max_ms\": 0.010" +
           ", \"lateness_histogram\": " + histogram + "}";
}

// One document follows a log prefix and the marker, the other stands bare on a line ending in
// \r\n. The line that only looks like JSON is skipped without an error. The sums are 100 + 50
// lines, 1 + 1 late and 2 + 2 samples; of the shards 0 to 2, only 1 is missing.
TEST(StatsMerge, FindsDocumentsInLogTextAndSkipsTheRest) {
    const std::string text = "starting\n[pod/a] pacely-stats " +
                             stats_line(R"({"index": 0, "count": 3})", 5, 100) +
                             "\n{not json, someone else's}\n" +
                             stats_line(R"({"index": 2, "count": 3})", 5, 50) + "\r\n";
    auto runs = summaries_in_text(text, "logs");
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 2U);
    auto merged = merge_runs(std::move(*runs));
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->total.out_lines, 150U);
    EXPECT_EQ(merged->total.late_lines, 2U);
    EXPECT_EQ(merged->total.lateness.count(), 4U);
    EXPECT_EQ(merged->shards_seen, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(merged->shards_missing, (std::vector<std::uint64_t>{1}));
}

// The later start, 200, wins with its 9 lines, and the 7 of the earlier run are not added. Both
// orders are tried, as the place in the text must not decide.
TEST(StatsMerge, ARetriedShardCountsOnceAsItsLaterRun) {
    for (const bool later_first : {false, true}) {
        std::vector<std::string> lines = {stats_line(R"({"index": 1, "count": 2})", 100, 7),
                                          stats_line(R"({"index": 1, "count": 2})", 200, 9)};
        if (later_first)
            std::swap(lines[0], lines[1]);
        auto runs = summaries_in_text(lines[0] + "\n" + lines[1] + "\n", "logs");
        ASSERT_TRUE(runs) << runs.error();
        auto merged = merge_runs(std::move(*runs));
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(merged->total.out_lines, 9U);
        EXPECT_EQ(merged->runs, 1U);
        EXPECT_EQ(merged->retried, 1U);
        EXPECT_EQ(merged->shards_missing, (std::vector<std::uint64_t>{0}));
    }
}

struct BadStats {
    std::string text;
    std::string error;
};

// After the marker, text that isn't an object is an error, where the same text without it would be
// skipped. Index 3 of 3 is refused because indexes start at 0. The histogram case has a null shard
// and still gets as far as the histogram, so null is accepted there.
TEST(StatsMerge, RefusesWhatIsNotPacelysStats) {
    const BadStats cases[] = {
        {"pacely-stats {\"seed\": 1\n",
         "f:1: the stats after \"pacely-stats\" are not one JSON object"},
        {"pacely-stats [1]\n", "f:1: the stats after \"pacely-stats\" are not one JSON object"},
        {"pacely-stats {\"seed\": 1}\n", "f:1: not a pacely stats document"},
        {stats_line(R"({"index": 3, "count": 3})", 0, 1) + "\n",
         "f:1: \"shard\" is not {\"index\": I, \"count\": N}"},
        {stats_line("null", 0, 1, "[[1]]") + "\n",
         "f:1: \"lateness_histogram\" is not a list of [microseconds, count] pairs"},
        {"{\"pacely_stats\": 1, \"late_lines\": -1}\n", "f:1: \"late_lines\" is not a count"},
    };
    for (const auto& c : cases) {
        auto runs = summaries_in_text(c.text, "f");
        ASSERT_FALSE(runs) << c.text;
        EXPECT_EQ(runs.error(), c.error);
    }
}

// Each document is valid alone, so the reading succeeds and only the merge can see the conflict.
// Its error names both places, the differing run first.
TEST(StatsMerge, RefusesRunsThatClaimDifferentShardCounts) {
    auto runs = summaries_in_text(stats_line(R"({"index": 0, "count": 2})", 0, 1) + "\n" +
                                      stats_line(R"({"index": 0, "count": 4})", 0, 1) + "\n",
                                  "f");
    ASSERT_TRUE(runs);
    auto merged = merge_runs(std::move(*runs));
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), "f:2: shard count 4 differs from 2 in f:1");
}

} // namespace
} // namespace pacely
