/*
 * Tests timed scripts from the bottom up: tables pin down how a time field and a line are parsed,
 * then whole scripts are replayed and compared as lists of events. The capturing sink and the
 * logging waiter append to one list, so an expected list fixes the waits, the writes and their
 * order. TimedContract packs the same replay, with its failure cases, into the form the shared
 * ReplayContract suite runs, and play() reuses it for the script table.
 */
#include "replay/script_player.hpp"

#include <optional>
#include <string>
#include <string_view>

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

// An expected 0 stands both for a real zero and for a field that was refused.
struct TimeCase {
    std::string_view field;
    std::uint64_t millis;
};

// The limit is 2^64 - 1: 18446744073709551615 still parses, and one more counts as 0 instead of
// wrapping or stopping at the largest value. A bad character spoils the whole field, so "1.5"
// gives 0, not 1.
constexpr TimeCase time_cases[] = {
    {"1000", 1000},
    {"+1000", 1000},
    {"0", 0},
    {"007", 7},
    {"18446744073709551615", 18446744073709551615ULL},
    {"18446744073709551616", 0},
    {"99999999999999999999", 0},
    {"", 0},
    {"+", 0},
    {"++1", 0},
    {"-1", 0},
    {" 1", 0},
    {"1 ", 0},
    {"1.5", 0},
    {"1e3", 0},
    {"0x10", 0},
    {"abc", 0},
    {"\xEF\xBB\xBF"
     "100",
     0},
};

TEST(TimeField, ParsesOrCountsAsZero) {
    for (const auto& c : time_cases)
        EXPECT_EQ(parse_time_field(c.field), c.millis) << "field '" << c.field << "'";
}

struct SplitCase {
    std::string_view line;
    std::optional<std::pair<std::string_view, std::string_view>> parts;
};

// Splitting looks at commas alone: "a," splits although "a" is no number. A second comma refuses
// the line instead of going into the message.
const SplitCase split_cases[] = {
    {"1000,a", std::pair{"1000", "a"}},
    {"1000, x ", std::pair{"1000", " x "}},
    {"1000,", std::pair{"1000", ""}},
    {",hello", std::pair{"", "hello"}},
    {",", std::pair{"", ""}},
    {"oops", std::nullopt},
    {"", std::nullopt},
    {"1000,a,b", std::nullopt},
    {",,", std::nullopt},
    {"a,", std::pair{"a", ""}},
};

TEST(TimedLine, ExactlyOneCommaMakesATimedLine) {
    for (const auto& c : split_cases) {
        const auto got = split_timed_line(c.line);
        // Stops the test on a mismatch, because the checks below dereference c.parts whenever got
        // has a value.
        ASSERT_EQ(got.has_value(), c.parts.has_value()) << "line '" << c.line << "'";
        if (got) {
            EXPECT_EQ(got->time_field, c.parts->first) << "line '" << c.line << "'";
            EXPECT_EQ(got->message, c.parts->second) << "line '" << c.line << "'";
            // Views into the line, not copies.
            EXPECT_GE(got->message.data(), c.line.data());
            EXPECT_LE(got->message.data() + got->message.size(), c.line.data() + c.line.size());
        }
    }
}

// Waits come before writes, so a failed write follows its wait; malformed lines are written too.
struct TimedContract {
    static testing::Outcome play(LineReader& lines, std::size_t fail_at) {
        testing::Outcome played;
        CapturingSink sink(played.events, fail_at);
        LoggingWaiter waiter(played.events);
        played.error =
            testing::error_of(run_to_end(replay_stepped(lines, "script.txt", sink, waiter)));
        return played;
    }
    static std::optional<ReplayError> play_file(const std::string& path) {
        ScriptPlayer player;
        return testing::error_of(run_to_end(run_task(path, player, TaskTiming{})));
    }
    // Bytes that aren't UTF-8 end the replay, while a missing comma is just noted and played past.
    // The third line therefore leaves neither a wait nor a notice, and the fourth is not reached.
    static testing::ContractCase invalid_utf8() {
        return {.text = "0,a\nbad\n\xFF,x\n10,never\n",
                .events = {"wait:0", "write:a", "write:Invalid line format: bad"},
                .subject = "script.txt",
                .message = "script.txt: line 3 is not valid UTF-8",
                .condition = boost::system::errc::illegal_byte_sequence};
    }
    // Writes count from 1, notices included: "a" is write 1, and the notice for "junk" is write 2,
    // which fails. The failed write leaves no event, and the replay ends before the wait for
    // "10,b".
    static testing::ContractCase failed_write() {
        return {.text = "0,a\njunk\n10,b\n",
                .fail_at = 2,
                .events = {"wait:0", "write:a"},
                .subject = "the sink"};
    }
    static testing::ContractCase failed_read() {
        return {.text = "0,a\njunk\n",
                .events = {"wait:0", "write:a", "write:Invalid line format: junk"},
                .subject = "script.txt"};
    }
    // Here the text is the path to open, not a script; no events are expected.
    static testing::ContractCase missing_file() {
        return {.text = "no such dir/script.txt", .subject = "no such dir/script.txt"};
    }
};

testing::Outcome play(std::string script) {
    return testing::play_text<TimedContract>(std::move(script));
}

struct ScriptCase {
    const char* name;
    std::string script;
    Events events;
};

// A wait is the line's time minus the largest time so far, or 0 if that would be negative. In the
// worked example the second 1500 waits 0, the two malformed lines add no wait, and the last line
// waits 4000 - 1500 = 2500. After 3000, a line at 1000 waits 0 and leaves 3000 in place, so 4000
// then waits 1000.
const ScriptCase script_cases[] = {
    {"worked example",
     "0,starting\n1500,loading\n1500,still loading\noops\n4000,done,really\n4000, done\n",
     {"wait:0", "write:starting", "wait:1500", "write:loading", "wait:0", "write:still loading",
      "write:Invalid line format: oops", "write:Invalid line format: 4000,done,really", "wait:2500",
      "write: done"}},
    {"empty script", "", {}},
    {"single line, no wait after it", "0,hello", {"wait:0", "write:hello"}},
    {"waits are differences", "1000,a\n2500,b\n", {"wait:1000", "write:a", "wait:1500", "write:b"}},
    {"equal times wait 0", "1000,a\n1000,b\n", {"wait:1000", "write:a", "wait:0", "write:b"}},
    {"malformed lines don't move the schedule",
     "1000,a\njunk\n3000,b\n",
     {"wait:1000", "write:a", "write:Invalid line format: junk", "wait:2000", "write:b"}},
    {"empty line is malformed", "\n", {"write:Invalid line format: "}},
    {"field that isn't a number counts as 0",
     ",hello\nabc,x\n 5,y\n",
     {"wait:0", "write:hello", "wait:0", "write:x", "wait:0", "write:y"}},
    {"plus sign", "+1000,a\n", {"wait:1000", "write:a"}},
    {"twenty nines count as 0", "99999999999999999999,big\n", {"wait:0", "write:big"}},
    {"empty message", "1000,\n", {"wait:1000", "write:"}},
    {"CR LF script", "10,a\r\n20,b\r\n", {"wait:10", "write:a", "wait:10", "write:b"}},
    {"byte-order mark makes the first time 0",
     "\xEF\xBB\xBF"
     "500,a\n",
     {"wait:0", "write:a"}},
    {"decreasing time is written at once and keeps the larger time",
     "3000,a\n1000,b\n4000,c\n",
     {"wait:3000", "write:a", "wait:0", "write:b", "wait:1000", "write:c"}},
    {"zero after a positive time",
     "200,a\nx,b\n300,c\n",
     {"wait:200", "write:a", "wait:0", "write:b", "wait:100", "write:c"}},
    {"largest time", "18446744073709551615,end\n", {"wait:18446744073709551615", "write:end"}},
};

TEST(TimedReplay, FollowsTheSchedule) {
    for (const auto& c : script_cases) {
        const testing::Outcome played = play(c.script);
        EXPECT_EQ(played.events, c.events) << c.name;
        // Malformed lines and unreadable times must not surface as an error of the replay.
        EXPECT_FALSE(played.error) << c.name;
    }
}

INSTANTIATE_TYPED_TEST_SUITE_P(TimedReplay, ReplayContract, TimedContract);

} // namespace
} // namespace pacely
