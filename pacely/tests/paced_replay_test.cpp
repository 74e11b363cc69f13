/*
 * Tests replay that writes a line and then waits for a drawn pause, together with the random
 * source those pauses come from. The sink and the waiter log into one shared Events list, so a
 * single comparison checks both what happened and in what order. The replay tests use scripted
 * pauses to make the waits predictable, while the RandomPauses tests draw from the default source
 * or from a substituted byte source. The last tests use a sink that holds lines back, which shows
 * when the replay flushes.
 */
#include "replay/paced_replay.hpp"

#include <deque>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "replay/run_task.hpp"
#include "replay_contract.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

using testing::CapturingSink;
using testing::Events;
using testing::LoggingWaiter;
using testing::reader_over;
using testing::run_to_end;

// Hands out the given pauses in turn and records the range each draw asked for.
class ScriptedPauses final : public PauseSource {
public:
    explicit ScriptedPauses(std::deque<std::uint64_t> pauses) : pauses_(std::move(pauses)) {}
    // The bounds are recorded but not applied, so a script may hold values outside them. Calling
    // front() on an empty deque is undefined, so a script needs at least one pause for each draw
    // the replay makes.
    std::uint64_t draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) override {
        ranges.emplace_back(min_ms, max_ms);
        const std::uint64_t next = pauses_.front();
        pauses_.pop_front();
        return next;
    }
    // Public so that play_lines can move it out once the replay has ended.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;

private:
    std::deque<std::uint64_t> pauses_;
};

struct Played {
    Events events;
    ReplayResult result;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// The script holds five pauses, so the input may lead to at most five draws. A fail_at of 0 means
// that no write fails; 2 means the second one does.
Played play_lines(LineReader& lines, std::size_t fail_at) {
    Played played;
    CapturingSink sink(played.events, fail_at);
    LoggingWaiter waiter(played.events);
    ScriptedPauses pauses({5, 7, 9, 11, 13});
    played.result = run_to_end(replay_with_pause(lines, "app.log", sink, waiter, pauses, 5, 13));
    // Taken only after the replay has run to its end, because the draws fill it and pauses dies
    // with this function.
    played.ranges = std::move(pauses.ranges);
    return played;
}

Played play(std::string text) {
    LineReader lines = reader_over(std::move(text));
    return play_lines(lines, 0);
}

struct PacedCase {
    const char* name;
    std::string text;
    Events events;
};

// Waits follow the order of the script, so three lines wait 5, 7 and 9. A missing wait, an extra
// one or one before its write changes the list and fails the comparison.
const PacedCase paced_cases[] = {
    {"empty file: nothing, no pause", "", {}},
    {"one line without LF has its pause", "only", {"write:only", "wait:5"}},
    {"every line, the last too, is followed by its own pause",
     "a\nb\nc\n",
     {"write:a", "wait:5", "write:b", "wait:7", "write:c", "wait:9"}},
    {"CR LF ends are dropped, a second CR stays",
     "a\r\nb\r\r\n",
     {"write:a", "wait:5", "write:b\r", "wait:7"}},
    {"final CR without LF stays", "a\r", {"write:a\r", "wait:5"}},
    {"empty line is written and paused after", "\nx\n", {"write:", "wait:5", "write:x", "wait:7"}},
    {"spaces and byte-order mark unchanged",
     "\xEF\xBB\xBF  a\t\n",
     {"write:\xEF\xBB\xBF  a\t", "wait:5"}},
};

TEST(PacedReplay, WritesEachLineThenPauses) {
    for (const auto& c : paced_cases) {
        const Played played = play(c.text);
        EXPECT_EQ(played.events, c.events) << c.name;
        EXPECT_TRUE(played.result) << c.name;
        // The empty file makes no draw, so this loop has nothing to check there; the events
        // comparison covers that case.
        for (const auto& range : played.ranges)
            EXPECT_EQ(range, (std::pair<std::uint64_t, std::uint64_t>{5, 13})) << c.name;
    }
}

// Pauses come after writes, so a failure ends the replay without one.
struct PacedContract {
    static testing::Outcome play(LineReader& lines, std::size_t fail_at) {
        Played played = play_lines(lines, fail_at);
        return {std::move(played.events), testing::error_of(played.result)};
    }
    // Goes through run_task with a path instead of a ready reader, so opening the file is part of
    // the run. Zero bounds keep it from waiting.
    static std::optional<ReplayError> play_file(const std::string& path) {
        PacedPlayer player(0, 0, std::nullopt);
        return testing::error_of(run_to_end(run_task(path, player, TaskTiming{})));
    }
    static testing::ContractCase invalid_utf8() {
        return {.text = "one\ntwo\n\xC3(\nfour\n",
                .events = {"write:one", "wait:5", "write:two", "wait:7"},
                .subject = "app.log",
                .message = "app.log: line 3 is not valid UTF-8",
                .condition = boost::system::errc::illegal_byte_sequence};
    }
    // The second write fails, so "b" leaves no event and no pause follows it. The replay stops
    // there, and "c" is not tried.
    static testing::ContractCase failed_write() {
        return {.text = "a\nb\nc\n",
                .fail_at = 2,
                .events = {"write:a", "wait:5"},
                .subject = "the sink"};
    }
    // Both lines are expected with their pauses, so a read error must not swallow lines that were
    // already complete.
    static testing::ContractCase failed_read() {
        return {.text = "a\nb\n",
                .events = {"write:a", "wait:5", "write:b", "wait:7"},
                .subject = "app.log"};
    }
    // Here text holds the path to open, not the content of a file. No events are expected, since
    // there is nothing to read.
    static testing::ContractCase missing_file() {
        return {.text = "no such dir/app.log", .subject = "no such dir/app.log"};
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(PacedReplay, ReplayContract, PacedContract);

TEST(RandomPauses, EqualBoundsGiveThatValue) {
    RandomPauses pauses;
    EXPECT_EQ(pauses.draw_ms(250, 250), 250U);
    EXPECT_EQ(pauses.draw_ms(0, 0), 0U);
    // All 64 bits set. A range size worked out as max + 1 would wrap to 0 here, so this guards the
    // upper edge of the arithmetic.
    const std::uint64_t top = ~std::uint64_t{0};
    EXPECT_EQ(pauses.draw_ms(top, top), top);
}

TEST(RandomPauses, DrawsStayInTheRangeAndReachBothEnds) {
    RandomPauses pauses;
    std::set<std::uint64_t> seen;
    // The chance that 200 fair draws miss one of two values is 2^-199.
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t p = pauses.draw_ms(100, 101);
        ASSERT_TRUE(p == 100 || p == 101) << p;
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 2U);
    // The full 64-bit range is a valid range too.
    (void)pauses.draw_ms(0, ~std::uint64_t{0});
}

// Counts the reads from the random source and hands out bytes that count up.
int fills = 0;
// The counter outlives a test, so a test that reads it must zero it first. The cast keeps the low
// eight bits, so the byte at index 256 is 0 again. The same bytes come on each call, which makes
// the draws repeatable.
void counting_fill(std::span<std::byte> bytes) {
    ++fills;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>(i);
}

void failing_fill(std::span<std::byte>) {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "getrandom");
}

TEST(RandomPauses, ReadTheSourceOncePerManyDraws) {
    fills = 0;
    RandomPauses pauses(counting_fill);
    // Construction alone must not read the source; the first draw that needs bits does.
    EXPECT_EQ(fills, 0);
    for (int i = 0; i < 640; ++i)
        (void)pauses.draw_ms(0, 1000);
    // A draw takes one 64-bit word of the 64 a read gives, now and then two when a word is
    // rejected.
    EXPECT_GE(fills, 10);
    // 640 draws need at least 640 / 64 = 10 reads. Twelve reads give 768 words, which leaves room
    // for 128 rejected ones.
    EXPECT_LE(fills, 12);
    // Equal bounds need no bits at all.
    const int before = fills;
    for (int i = 0; i < 1000; ++i)
        (void)pauses.draw_ms(0, 0);
    EXPECT_EQ(fills, before);
}

TEST(RandomPauses, FailingSourceThrows) {
    // Built outside EXPECT_THROW, so the error has to come from the draw. The range 0 to 1 has two
    // values and needs bits; equal bounds would return without touching the source.
    RandomPauses pauses(failing_fill);
    EXPECT_THROW((void)pauses.draw_ms(0, 1), std::system_error);
}

TEST(RandomPauses, EmptyRangeIsABrokenPrecondition) {
    RandomPauses pauses;
    EXPECT_THROW((void)pauses.draw_ms(2, 1), std::invalid_argument);
}

// Holds lines back until flushed, as a batching stream does, and logs each batch as one write.
class BatchLog final : public LineSink {
public:
    explicit BatchLog(Events& events) : events_(events) {}
    // Returns success without logging anything. The line shows up in the events only when flush is
    // called, so the log reveals where the replay flushed.
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        held_ += std::string(prefix) + std::string(text) + "\n";
        return {};
    }
    boost::system::error_code write_chunk(std::string_view bytes) override {
        held_ += bytes;
        return {};
    }
    std::string_view name() const noexcept override { return "the batch"; }
    // A flush with nothing held logs nothing, so extra flushes by the replay do no harm to the
    // expected lists. The exchange empties held_ in the same step, so no line goes out twice.
    boost::system::error_code flush() override {
        if (!held_.empty())
            events_.push_back("write:" + std::exchange(held_, {}));
        return {};
    }

private:
    Events& events_;
    std::string held_;
};

// Zero waits are due at once; any other is logged.
class ZeroAtOnce final : public Waiter {
public:
    explicit ZeroAtOnce(Events& events) : events_(events) {}
    // The replay can ask this before waiting, and lines whose pauses are due at once may then stay
    // in one batch.
    bool completes_at_once(WaitTime time) noexcept override { return time == WaitTime{}; }
    // A zero wait that got here would be logged as "wait:0", which none of the expected lists
    // contains.
    boost::asio::awaitable<void> wait(WaitTime time) override {
        events_.push_back("wait:" + std::to_string(time.ms));
        co_return;
    }

private:
    Events& events_;
};

// With pauses 0, 4, 0, 0, "a" is held because its pause is zero, and "b" joins it. The pause of 4
// after "b" forces both out before the wait. "c" and "d" then share a batch that goes out at the
// end.
TEST(PacedReplay, LinesDueTogetherGoOutInOneWriteBeforeEachWaitAndAtTheEnd) {
    const struct {
        const char* name;
        std::deque<std::uint64_t> pauses;
        Events events;
    } cases[] = {
        {"no pauses", {0, 0, 0, 0}, {"write:a\nb\nc\nd\n"}},
        {"a pause amid", {0, 4, 0, 0}, {"write:a\nb\n", "wait:4", "write:c\nd\n"}},
        {"a pause after each",
         {1, 2, 3, 4},
         {"write:a\n", "wait:1", "write:b\n", "wait:2", "write:c\n", "wait:3", "write:d\n",
          "wait:4"}},
    };
    for (const auto& c : cases) {
        Events events;
        BatchLog sink(events);
        ZeroAtOnce waiter(events);
        ScriptedPauses pauses(c.pauses);
        LineReader lines = reader_over("a\nb\nc\nd\n");
        EXPECT_TRUE(run_to_end(replay_with_pause(lines, "app.log", sink, waiter, pauses, 0, 4)))
            << c.name;
        EXPECT_EQ(events, c.events) << c.name;
    }
}

TEST(PacedReplay, LinesHeldBackGoOutBeforeAReadThatMayWait) {
    // Read two bytes at a time: the reader has no whole line after "a", so "a" goes first.
    Events events;
    BatchLog sink(events);
    ZeroAtOnce waiter(events);
    ScriptedPauses pauses({0, 0, 0});
    // The reads give "a" with its LF, "bb", LF with "c", then LF. No whole line is ever waiting
    // behind the one just written, so each goes out alone although all pauses are zero.
    LineReader lines = reader_over("a\nbb\nc\n", 2);
    EXPECT_TRUE(run_to_end(replay_with_pause(lines, "app.log", sink, waiter, pauses, 0, 0)));
    EXPECT_EQ(events, (Events{"write:a\n", "write:bb\n", "write:c\n"}));
}

} // namespace
} // namespace pacely
