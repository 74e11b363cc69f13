#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diff/cast_file.hpp"
#include "diff/diff_command.hpp"
#include "diff/line_diff.hpp"
#include "diff/run_compare.hpp"

namespace pacely {
namespace {

struct DiffCase {
    std::string old_text;
    std::string new_text;
    std::string hunks;
};

const DiffCase diff_cases[] = {
    {"a\nb\n", "a\nb\n", ""},
    {"a\nb\nc\n", "b\nz\n", "@@ -1,3 +1,2 @@\n-a\n b\n-c\n+z\n"},
    {"", "x\n", "@@ -0,0 +1 @@\n+x\n"},
    {"x\n", "", "@@ -1 +0,0 @@\n-x\n"},
    {"a\nb", "a\nb\n", "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
    // Changes far apart make two hunks, each with three lines of context.
    {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "x\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ny\n",
     "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+y\n"},
    // Close ones make one.
    {"1\n2\n3\n4\n5\n", "1\nx\n3\n4\ny\n", "@@ -1,5 +1,5 @@\n 1\n-2\n+x\n 3\n 4\n-5\n+y\n"},
};

TEST(UnifiedDiff, Hunks) {
    for (const auto& c : diff_cases) {
        const std::string got = unified_diff(c.old_text, c.new_text, "old", "new");
        EXPECT_EQ(got, c.hunks.empty() ? "" : "--- old\n+++ new\n" + c.hunks)
            << "old '" << c.old_text << "' new '" << c.new_text << "'";
    }
}

std::vector<CastEvent> events(std::initializer_list<CastEvent> list) {
    return list;
}

const auto recorded = events({{100000, "i", "2+2\n"},
                              {200000, "o", "4\n"},
                              {300000, "e", "warn\n"},
                              {400000, "i", "3*3\n"},
                              {500000, "o", "9\n"},
                              {600000, "x", "0"}});

struct CompareCase {
    const char* name;
    std::vector<CastEvent> fresh;
    bool out, err, end;
    std::vector<std::size_t> turns;
    std::vector<std::size_t> gap_events;
};

TEST(CompareRuns, EachKindOfDifference) {
    const CompareCase cases[] = {
        {"same", recorded, false, false, false, {}, {}},
        // Chunked otherwise and later by less than the share: still the same.
        {"chunks",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "4"},
                 {200000, "o", "\n"},
                 {300000, "e", "warn\n"},
                 {400000, "i", "3*3\n"},
                 {500000, "o", "9\n"},
                 {610000, "x", "0"}}),
         false,
         false,
         false,
         {},
         {}},
        {"text",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "5\n"},
                 {300000, "e", "warn\n"},
                 {400000, "i", "3*3\n"},
                 {500000, "o", "9\n"},
                 {600000, "x", "0"}}),
         true,
         false,
         false,
         {1},
         {}},
        {"stderr and status",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "4\n"},
                 {400000, "i", "3*3\n"},
                 {500000, "o", "9\n"},
                 {600000, "x", "1"}}),
         false,
         true,
         true,
         {1},
         {}},
        {"signal",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "4\n"},
                 {300000, "e", "warn\n"},
                 {400000, "i", "3*3\n"},
                 {500000, "o", "9\n"},
                 {600000, "signal", "9"},
                 {600000, "x", "137"}}),
         false,
         false,
         true,
         {},
         {}},
        // Events that don't line up: only the whole length is compared.
        {"length",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "4\n"},
                 {300000, "e", "warn\n"},
                 {400000, "i", "3*3\n"},
                 {500000, "o", "9"},
                 {500000, "o", "\n"},
                 {1200000, "x", "0"}}),
         false,
         false,
         false,
         {},
         {0}},
        {"timing",
         events({{100000, "i", "2+2\n"},
                 {200000, "o", "4\n"},
                 {300000, "e", "warn\n"},
                 {400000, "i", "3*3\n"},
                 {900000, "o", "9\n"},
                 {900000, "x", "0"}}),
         false,
         false,
         false,
         {},
         {5, 6}},
    };
    for (const auto& c : cases) {
        const auto d = compare_runs(recorded, c.fresh, IgnoreMasks(), 50.0, "r.cast");
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(!d->out_diff.empty(), c.out) << c.name;
        EXPECT_EQ(!d->err_diff.empty(), c.err) << c.name;
        EXPECT_EQ(d->end.has_value(), c.end) << c.name;
        EXPECT_EQ(d->turns, c.turns) << c.name;
        std::vector<std::size_t> gap_events;
        for (const auto& g : d->gaps)
            gap_events.push_back(g.event);
        EXPECT_EQ(gap_events, c.gap_events) << c.name;
        EXPECT_EQ(d->same(),
                  std::string_view(c.name) == "same" || std::string_view(c.name) == "chunks")
            << c.name;
    }
}

TEST(CompareRuns, EndAndGapValuesAreNamed) {
    auto fresh = recorded;
    fresh.back().data = "3";
    fresh[4].time_us = 800000;
    fresh[5].time_us = 900000;
    const auto d = compare_runs(recorded, fresh, IgnoreMasks(), 10.0, "r.cast");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->end);
    EXPECT_EQ(d->end->first, "status 0");
    EXPECT_EQ(d->end->second, "status 3");
    ASSERT_EQ(d->gaps.size(), 1u);
    EXPECT_EQ(d->gaps[0].event, 5u);
    EXPECT_EQ(d->gaps[0].recorded_us, 100000u);
    EXPECT_EQ(d->gaps[0].fresh_us, 400000u);
    // A gap that moved by less than the clock's noise doesn't count, whatever its share.
    auto jitter = recorded;
    jitter[1].time_us += 5000;
    jitter[2].time_us += 5000;
    EXPECT_TRUE(compare_runs(recorded, jitter, IgnoreMasks(), 1.0, "r")->gaps.empty());
    // Without a share, timing is not compared.
    EXPECT_TRUE(compare_runs(recorded, fresh, IgnoreMasks(), std::nullopt, "r")->gaps.empty());
}

TEST(CompareRuns, AnAnswerBetweenTheWritesOfOneTurnIsThatTurns) {
    const auto a = events({{0, "i", "2+2\n"}, {1, "i", ""}, {2, "o", "4\n"}, {3, "x", "0"}});
    const auto b = events({{0, "i", "2+2\n"}, {1, "o", "4\n"}, {2, "i", ""}, {3, "x", "0"}});
    EXPECT_TRUE(compare_runs(a, b, IgnoreMasks(), std::nullopt, "r")->same());
    const auto c = events({{0, "i", "2+2\n"}, {1, "o", "5\n"}, {2, "i", ""}, {3, "x", "0"}});
    EXPECT_EQ(compare_runs(a, c, IgnoreMasks(), std::nullopt, "r")->turns,
              std::vector<std::size_t>{1});
}

TEST(CompareRuns, IgnoredSpansAndTurnCounts) {
    const std::vector<std::string> patterns{"id=[0-9]+"};
    const auto masks = IgnoreMasks::compile(patterns);
    ASSERT_TRUE(masks);
    const auto a = events({{0, "o", "run id=12 ok\n"}, {1, "x", "0"}});
    const auto b = events({{0, "o", "run id=345 ok\n"}, {1, "x", "0"}});
    EXPECT_TRUE(compare_runs(a, b, *masks, std::nullopt, "r")->same());
    EXPECT_FALSE(compare_runs(a, b, IgnoreMasks(), std::nullopt, "r")->same());
    const auto one_turn = events({{0, "i", "q\n"}, {1, "x", "0"}});
    const auto d = compare_runs(recorded, one_turn, IgnoreMasks(), std::nullopt, "r");
    ASSERT_TRUE(d->turn_counts);
    EXPECT_EQ(d->turn_counts->first, 2u);
    EXPECT_EQ(d->turn_counts->second, 1u);
}

TEST(KeepMasked, OldTextStaysWhereThePatternMatched) {
    const std::vector<std::string> patterns{"id=[0-9]+", "<ANY>"};
    const auto masks = IgnoreMasks::compile(patterns);
    ASSERT_TRUE(masks);
    const auto old_events =
        events({{0, "o", "a id=1 b <ANY> c\n"}, {5, "e", "id=7\n"}, {9, "x", "0"}});
    // The fresh match is cut across two events: the old text goes where it begins.
    const auto fresh = events({{0, "o", "z id=2"},
                               {3, "o", "22 b <ANY> c\nmore id=9\n"},
                               {6, "e", "id=8\n"},
                               {9, "x", "1"}});
    const auto kept = keep_masked(old_events, fresh, *masks);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 4u);
    EXPECT_EQ((*kept)[0].data, "z id=1");
    EXPECT_EQ((*kept)[1].data, " b <ANY> c\nmore id=9\n");
    EXPECT_EQ((*kept)[2].data, "id=7\n");
    EXPECT_EQ((*kept)[3].data, "1");
    EXPECT_EQ((*kept)[1].time_us, 3u);
}

TEST(IgnoreMasks, BadPatternsAreNamed) {
    const std::vector<std::string> bad{"a(b"};
    const auto masks = IgnoreMasks::compile(bad);
    ASSERT_FALSE(masks);
    EXPECT_TRUE(masks.error().text.starts_with("--ignore \"a(b\" is not a regular expression: "))
        << masks.error().text;
    const std::vector<std::string> empty{""};
    EXPECT_EQ(IgnoreMasks::compile(empty).error().text,
              "an empty --ignore pattern would match everywhere");
}

struct WordsCase {
    std::string_view line;
    std::optional<std::vector<std::string>> words;
};

TEST(ShellWordsOf, ReadsWhatTheRecorderWrites) {
    const WordsCase cases[] = {
        {"bc -q", std::vector<std::string>{"bc", "-q"}},
        {"printf '%s\\n' 'it'\\''s'", std::vector<std::string>{"printf", "%s\\n", "it's"}},
        {"echo \"a b\" c\\ d", std::vector<std::string>{"echo", "a b", "c d"}},
        {"echo ''", std::vector<std::string>{"echo", ""}},
        {"", std::nullopt},
        {"ls | wc", std::nullopt},
        {"echo $HOME", std::nullopt},
        {"echo 'open", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_words_of(c.line), c.words) << c.line;
}

struct ArgsCase {
    std::vector<std::string> words;
    std::string error;
};

TEST(ParseDiffArgs, WrongCommandLines) {
    const ArgsCase cases[] = {
        {{}, "a FILE or --library DIR is required"},
        {{"--library", "d", "x.cast"}, "--library DIR and FILEs can't be combined"},
        {{"--timing", "abc", "x.cast"}, "--timing \"abc\" is not a percentage"},
        {{"--timing", "-5", "x.cast"}, "--timing \"-5\" is not a percentage"},
        {{"--timing", "inf", "x.cast"}, "--timing \"inf\" is not a percentage"},
        {{"x.cast", "--timing"}, "--timing needs a PCT"},
        {{"x.cast", "--ignore"}, "--ignore needs a REGEX"},
        {{"--dry-run", "x.cast"}, "--dry-run goes with --update"},
        {{"--frob", "x.cast"}, "unknown option \"--frob\""},
    };
    for (const auto& c : cases) {
        const auto r = parse_diff_args(c.words);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    const std::vector<std::string> good{"--timing", "25%", "--arg",     "s3cr3t",
                                        "a.cast",   "--",  "--odd.cast"};
    const auto r = parse_diff_args(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timing_pct, 25.0);
    EXPECT_EQ(r->args, std::vector<std::string>{"s3cr3t"});
    EXPECT_EQ(r->files, (std::vector<std::string>{"a.cast", "--odd.cast"}));
}

TEST(ParseCastFile, TimesOfBothVersionsAndBadLines) {
    const auto v3 =
        parse_cast_file("{\"version\": 3}\n[0.5, \"o\", \"a\"]\n\n[0.25, \"x\", \"0\"]\n", "r");
    ASSERT_TRUE(v3);
    ASSERT_EQ(v3->events.size(), 2u);
    EXPECT_EQ(v3->events[1].time_us, 750000u);
    EXPECT_EQ(parse_cast_file("", "r.cast").error().text,
              "\"r.cast\":1: the header line is missing");
    EXPECT_EQ(parse_cast_file("{\"version\": 2}\n[1, \"o\"]\n", "r").error().text,
              "\"r\":2: the event is not [time, code, data]");
}

} // namespace
} // namespace pacely
