/*
 * Replays short logs paced by the timestamps in their own lines and checks the waits and writes
 * that come out. The plain cases go through `play`, where the sink and the waiter append to one
 * list, so a comparison covers the order of events as well as their sizes. The tests of speed and
 * the wait limit put a WaiterStack over the base waiter and look at what reaches that base, after
 * the controls have acted. StampedContract at the end puts StampedPlayer through the shared
 * ReplayContract suite.
 */
#include "replay/stamped_replay.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/run_task.hpp"
#include "replay_contract.hpp"
#include "test_support.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {
namespace {

using testing::CapturingSink;
using testing::Events;
using testing::FineWaiter;
using testing::reader_over;
using testing::run_to_end;

// 2024-03-01 00:00:00 UTC in Unix seconds. A fixed moment handed to StampReader::of keeps the
// results the same on whatever day the tests run, which matters for syslog stamps, as they carry
// no year.
constexpr std::int64_t march_2024_s = 1709251200;

// The events stay filled when the replay fails, so a test can check what was written before the
// error; `error` is empty after a replay that ended well.
struct Played {
    Events events;
    std::optional<std::string> error;
};

// Runs one replay with no speed or limit in the way, so the recorded waits are the raw gaps
// between stamps. The rewriter is built only when a rewrite is given; otherwise the replay gets a
// null pointer and writes the lines as they are.
Played play(std::string log, TimeFrom from = {}, std::optional<TimeRewrite> rewrite = {}) {
    Played played;
    CapturingSink out(played.events);
    FineWaiter waiter(played.events);
    auto stamps = StampReader::of(from, march_2024_s);
    EXPECT_TRUE(stamps);
    std::optional<StampRewriter> rewriter;
    if (rewrite)
        rewriter.emplace(*rewrite, 1.0);
    auto lines = reader_over(std::move(log));
    const auto result = run_to_end(
        replay_by_stamps(lines, "app.log", out, waiter, *stamps, rewriter ? &*rewriter : nullptr));
    if (!result)
        played.error = result.error().text();
    return played;
}

struct StampedCase {
    const char* name;
    std::string log;
    Events events;
};

// A wait reads as whole milliseconds, with any nanoseconds left over after a plus: 250 ms is
// "wait:250" and a single nanosecond is "wait:0+1". Each write has its own wait before it, even a
// zero one. In the case that goes back, the stamps are 5, 9, 6 and 10 s: the 6 waits 0, and the 10
// waits 1000 from the 9, not 4000 from the 6.
const StampedCase stamped_cases[] = {
    {"waits are the stamps' differences, to the nanosecond",
     "2024-01-02T03:04:05Z a\n2024-01-02T03:04:05.25Z b\n2024-01-02T03:04:05.250000001Z c\n",
     {"wait:0", "write:2024-01-02T03:04:05Z a", "wait:250", "write:2024-01-02T03:04:05.25Z b",
      "wait:0+1", "write:2024-01-02T03:04:05.250000001Z c"}},
    {"a line without a stamp follows the one before",
     "2024-01-02 03:04:05 error: x\n  at frame one\n  at frame two\n2024-01-02 03:04:06 next\n",
     {"wait:0", "write:2024-01-02 03:04:05 error: x", "wait:0", "write:  at frame one", "wait:0",
      "write:  at frame two", "wait:1000", "write:2024-01-02 03:04:06 next"}},
    {"lines before the first stamp are written at once",
     "header\n1704164645 a\n1704164647 b\n",
     {"wait:0", "write:header", "wait:0", "write:1704164645 a", "wait:2000", "write:1704164647 b"}},
    {"a stamp that goes back is written at once and moves nothing",
     "Jan  2 03:04:05 a\nJan  2 03:04:09 b\nJan  2 03:04:06 c\nJan  2 03:04:10 d\n",
     {"wait:0", "write:Jan  2 03:04:05 a", "wait:4000", "write:Jan  2 03:04:09 b", "wait:0",
      "write:Jan  2 03:04:06 c", "wait:1000", "write:Jan  2 03:04:10 d"}},
    {"offsets count: the same moment in two zones",
     "2024-01-02T03:04:05+01:00 a\n2024-01-02T02:04:05Z b\n2024-01-02T02:04:06Z c\n",
     {"wait:0", "write:2024-01-02T03:04:05+01:00 a", "wait:0", "write:2024-01-02T02:04:05Z b",
      "wait:1000", "write:2024-01-02T02:04:06Z c"}},
    {"syslog across New Year",
     "Dec 31 23:59:59 a\nJan  1 00:00:01 b\n",
     {"wait:0", "write:Dec 31 23:59:59 a", "wait:2000", "write:Jan  1 00:00:01 b"}},
    {"an empty log", "", {}},
};

TEST(ReplayByStamps, PacesByTheStamps) {
    for (const auto& c : stamped_cases) {
        const Played played = play(c.log);
        EXPECT_EQ(played.events, c.events) << c.name;
        EXPECT_EQ(played.error, std::nullopt) << c.name;
    }
}

// The named group `ts` cuts out the text that the format then reads. The Install line doesn't
// match the regex, so it counts as a line without a stamp and follows at once.
TEST(ReplayByStamps, ARegexAndFormat) {
    const TimeFrom apt{"^(Start|End)-Date: (?<ts>.*)$", "%Y-%m-%d  %H:%M:%S"};
    const Played played = play("Start-Date: 2024-01-02  03:04:05\nInstall: x (1.0)\n"
                               "End-Date: 2024-01-02  03:04:07\n",
                               apt);
    EXPECT_EQ(played.events, (Events{"wait:0", "write:Start-Date: 2024-01-02  03:04:05", "wait:0",
                                     "write:Install: x (1.0)", "wait:2000",
                                     "write:End-Date: 2024-01-02  03:04:07"}));
}

// The log has two spaces between date and time and the format has one. A line the regex misses,
// such as "x", is fine, but one it matches and the format can't read stops the replay before that
// line is written.
TEST(ReplayByStamps, AFormatThatDoesntReadTheStampEndsTheReplay) {
    const TimeFrom apt{"^Start-Date: (?<ts>.*)$", "%Y-%m-%d %H:%M:%S"};
    const Played played = play("x\nStart-Date: 2024-01-02  03:04:05\nlater\n", apt);
    EXPECT_EQ(played.events, (Events{"wait:0", "write:x"}));
    EXPECT_EQ(played.error,
              "app.log: line 2: the timestamp the regex found does not match the format");
}

// The error can come only at the end of the log, so both lines are already out by then. An empty
// log, by contrast, is no error, as the table above has it.
TEST(ReplayByStamps, ALogWithoutAnyStampIsAnError) {
    const Played played = play("one\ntwo\n");
    EXPECT_EQ(played.events, (Events{"wait:0", "write:one", "wait:0", "write:two"}));
    EXPECT_EQ(played.error, "app.log: no line has a timestamp that time_from reads");
}

// The first stamp moves to the given moment and the others keep their distance from it. Midnight
// UTC shows as 02:00:00.000+02:00, because each stamp keeps its own offset and its three decimals.
// The waits still follow the stamps that were read: 1500 ms.
TEST(ReplayByStamps, RewritesAsItPaces) {
    const Played played =
        play("2024-01-02T03:04:05.000+02:00 a\nplain\n2024-01-02T03:04:06.500+02:00 b\n", {},
             parse_time_rewrite("2030-01-01T00:00:00Z"));
    EXPECT_EQ(played.events,
              (Events{"wait:0", "write:2030-01-01T02:00:00.000+02:00 a", "wait:0", "write:plain",
                      "wait:1500", "write:2030-01-01T02:00:01.500+02:00 b"}));
}

// Writes down, at each line, how far the waiter's clock has gone.
class ClockSink final : public LineSink {
public:
    explicit ClockSink(const FineWaiter& clock) : clock_(clock) {}
    boost::system::error_code write_line(std::string_view, std::string_view) override {
        at_ns.push_back(clock_.total_ns);
        return {};
    }
    boost::system::error_code write_chunk(std::string_view) override { return {}; }
    std::string_view name() const noexcept override { return "clock"; }
    std::vector<std::int64_t> at_ns;

private:
    const FineWaiter& clock_;
};

// Through the waiters a run stacks: every line's time on the one clock is its stamp's offset from
// the first, the latest so far, divided by speed, whatever the rounding of single waits.
TEST(ReplayByStamps, TheClockKeepsToTheStampsAtAnySpeed) {
    std::string log;
    std::vector<std::int64_t> stamp_ns;
    std::uint64_t state = 7;
    std::int64_t at = 0;
    for (int i = 0; i < 2000; ++i) {
        // A linear congruential step; the unsigned product wraps by definition, so each run makes
        // the same log.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Gaps of up to about a second, one in eight going back.
        const auto step = static_cast<std::int64_t>(state >> 34);
        // `step` has 30 bits, at most about 1.07 s. Going back needs the top three bits to be
        // zero, which also keeps that step under 2^27 ns, so a quarter of it goes back by less
        // than 34 ms.
        at += (state >> 61) == 0 ? -step / 4 : step;
        const std::int64_t s = 1704164645 + at / 1'000'000'000;
        const std::int64_t frac = at % 1'000'000'000;
        // Adding 1'000'000'000 and dropping the leading 1 keeps the zeros in front: 5 ns gives
        // "1000000005", then "000000005".
        std::string fraction = std::to_string(1'000'000'000 + frac).substr(1);
        log += std::to_string(s) + "." + fraction + " line\n";
        stamp_ns.push_back(at);
    }
    for (const double speed : {1.0, 3.0, 60.0, 0.7}) {
        Events events;
        FineWaiter base(events);
        TaskTiming timing;
        timing.controls.speed = speed;
        WaiterStack waiters(base, timing);
        // The sink reads the base waiter's clock, below the stack, so it sees the time really
        // waited after speed was applied.
        ClockSink sink(base);
        auto stamps = StampReader::of({}, march_2024_s);
        auto lines = reader_over(log);
        ASSERT_TRUE(run_to_end(
            replay_by_stamps(lines, "app.log", sink, waiters.waiter(), *stamps, nullptr)));
        ASSERT_EQ(sink.at_ns.size(), stamp_ns.size());
        // A stamp that goes back is due when the latest one before it was, hence the running
        // maximum. The 1 ns tolerance holds for the whole log, so rounding errors that added up
        // over 2000 lines would fail here.
        std::int64_t latest = stamp_ns[0];
        for (std::size_t i = 0; i < stamp_ns.size(); ++i) {
            latest = std::max(latest, stamp_ns[i]);
            const double due = static_cast<double>(latest - stamp_ns[0]) / speed;
            EXPECT_NEAR(static_cast<double>(sink.at_ns[i]), due, 1.0)
                << "line " << i << " at speed " << speed;
        }
    }
}

// The gaps of 250, 2000 and 100 ms are cut to 250, 500 and 100, then halved to 125, 250 and 50. In
// the other order the middle one would be 2000 / 2 = 1000, cut to 500.
TEST(ReplayByStamps, MaxWaitCutsEachGapBeforeSpeedDividesIt) {
    Events events;
    FineWaiter base(events);
    TaskTiming timing;
    timing.controls.speed = 2;
    timing.controls.max_wait = WaitTime{500};
    WaiterStack waiters(base, timing);
    CapturingSink sink(events);
    auto stamps = StampReader::of({}, march_2024_s);
    auto lines = reader_over("1704164645.000 a\n1704164645.250 b\n1704164647.250 c\n"
                             "1704164647.350 d\n");
    ASSERT_TRUE(
        run_to_end(replay_by_stamps(lines, "app.log", sink, waiters.waiter(), *stamps, nullptr)));
    EXPECT_EQ(events,
              (Events{"wait:0", "write:1704164645.000 a", "wait:125", "write:1704164645.250 b",
                      "wait:250", "write:1704164647.250 c", "wait:50", "write:1704164647.350 d"}));
}

// The player as run_task plays it: its pass readied, then its lines.
struct StampedContract {
    static testing::Outcome play(LineReader& lines, std::size_t fail_at) {
        testing::Outcome outcome;
        CapturingSink out(outcome.events, fail_at);
        FineWaiter waiter(outcome.events);
        StampedPlayer player(TimeFrom{}, std::nullopt, 1.0);
        // A pass has to be started before its lines are played; if that fails, its error is the
        // outcome and nothing is played.
        if (auto started = player.start_pass(lines, "app.log", true); !started) {
            outcome.error = started.error();
            return outcome;
        }
        outcome.error =
            testing::error_of(run_to_end(player.play(lines, "app.log", out, out, waiter)));
        return outcome;
    }
    static std::optional<ReplayError> play_file(const std::string& path) {
        StampedPlayer player(TimeFrom{}, std::nullopt, 1.0);
        return testing::error_of(run_to_end(run_task(path, player, TaskTiming{})));
    }
    // \xC3 opens a two-byte character, but "(" can't continue it. The two lines before are
    // written, and the bad one gets neither a wait nor a write.
    static testing::ContractCase invalid_utf8() {
        return {.text = "1704164645 one\n1704164646 two\n\xC3(\nfour\n",
                .events = {"wait:0", "write:1704164645 one", "wait:1000", "write:1704164646 two"},
                .subject = "app.log",
                .message = "app.log: line 3 is not valid UTF-8",
                .condition = boost::system::errc::illegal_byte_sequence};
    }
    // The second write fails, so its wait is in the events but the line itself isn't.
    static testing::ContractCase failed_write() {
        return {.text = "1704164645 a\n1704164646 b\n1704164647 c\n",
                .fail_at = 2,
                .events = {"wait:0", "write:1704164645 a", "wait:1000"},
                .subject = "the sink"};
    }
    static testing::ContractCase failed_read() {
        return {.text = "1704164645 a\n1704164646 b\n",
                .events = {"wait:0", "write:1704164645 a", "wait:1000", "write:1704164646 b"},
                .subject = "app.log"};
    }
    // Here `text` is a path that doesn't exist, not the content of a log.
    static testing::ContractCase missing_file() {
        return {.text = "no such dir/app.log", .subject = "no such dir/app.log"};
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(StampedPlayer, ReplayContract, StampedContract);

} // namespace
} // namespace pacely
