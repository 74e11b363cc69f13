/*
 * Tests the second script format in the order a line passes through it: the time field, the
 * escapes in the message, the kind and stream of the whole line, and finally complete scripts
 * played by replay_script2. The parsing tests compare plain values from tables. The replay tests
 * give two stream recorders and a waiter one shared event list, so a table row shows which stream
 * got which bytes, and after which wait.
 */
#include "formats/script_reader.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "replay/script_player.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

using testing::Events;
using testing::FineWaiter;
using testing::reader_over;
using testing::run_to_end;

constexpr std::uint64_t ms = 1'000'000;

// `ns` nanoseconds as a wait.
constexpr WaitTime in_ns(std::uint64_t ns) {
    // Whole milliseconds and the rest below one millisecond are kept apart: 250'000 ns becomes 0
    // ms and 250'000 ns. As the input is 64 bits of nanoseconds, this reaches only to
    // 18446744073709 ms; the larger table entries build their WaitTime directly.
    return WaitTime{ns / ms, std::chrono::nanoseconds(ns % ms)};
}

struct TimeCase {
    std::string_view field;
    std::optional<WaitTime> time;
    bool relative = false;
};

// Digits below a nanosecond are cut, not rounded: "1.0000005ms" is exactly 1 ms. Overflow is
// judged after the unit is applied: 307445734561825m is 18446744073709500000 ms and fits, adding
// .25m adds 15000 ms and still fits, but .9999m adds 59994 ms and passes 2^64 - 1, so the field is
// refused. A fraction on the very last millisecond is still allowed, up to longest_wait.
const TimeCase time_cases[] = {
    {"1000", in_ns(1000 * ms)},
    {"0", in_ns(0)},
    {"250ms", in_ns(250 * ms)},
    {"1.5s", in_ns(1500 * ms)},
    {"2m", in_ns(120'000 * ms)},
    {"0.25", in_ns(ms / 4)},
    {"1.0000005ms", in_ns(ms + 0)},
    {"0.000000001s", in_ns(1)},
    {"+100", in_ns(100 * ms), true},
    {"+1.5s", in_ns(1500 * ms), true},
    {"+0", in_ns(0), true},
    {"18446744073709ms", in_ns(18446744073709 * ms)},
    // The range of the first format: up to 2^64 - 1 milliseconds.
    {"18446744073710ms", WaitTime{18446744073710, {}}},
    {"920000000000000", WaitTime{920000000000000, {}}},
    {"18446744073709551615", WaitTime{18446744073709551615U, {}}},
    {"18446744073709551615.999999", longest_wait},
    {"18446744073709551615.9999995", longest_wait},
    {"18446744073709551.615s", WaitTime{18446744073709551615U, {}}},
    {"307445734561825m", WaitTime{18446744073709500000U, {}}},
    {"307445734561825.25m", WaitTime{18446744073709500000U + 15000, {}}},
    {"18446744073709551616", std::nullopt},
    {"18446744073709551615.9999999999999ms", longest_wait},
    {"18446744073709552s", std::nullopt},
    {"307445734561826m", std::nullopt},
    {"307445734561825.9999m", std::nullopt},
    {"", std::nullopt},
    {"+", std::nullopt},
    {"s", std::nullopt},
    {"1.", std::nullopt},
    {".5s", std::nullopt},
    {"1h", std::nullopt},
    {" 1", std::nullopt},
    {"1 s", std::nullopt},
    {"-1", std::nullopt},
    {"++1", std::nullopt},
    {"1e3", std::nullopt},
    {"1.5.5", std::nullopt},
};

TEST(ScriptTime, NumbersUnitsAndDeltas) {
    for (const auto& c : time_cases) {
        const auto got = parse_script_time(c.field);
        // The values can be compared only when both sides have one, so a mismatch ends the test
        // here.
        ASSERT_EQ(got.has_value(), c.time.has_value()) << "'" << c.field << "'";
        if (got) {
            EXPECT_EQ(got->time.ms, c.time->ms) << c.field;
            EXPECT_EQ(got->time.fraction.count(), c.time->fraction.count()) << c.field;
            EXPECT_EQ(got->relative, c.relative) << c.field;
        }
    }
}

// line_end is the expected return value: false when the message ends in an escape that suppresses
// the line end.
struct DecodeCase {
    std::string_view text;
    std::string_view bytes;
    bool line_end = true;
};

// Backslashes pair up from the left, so two before a final "c" give a literal backslash and the
// letter, while three give a backslash and then the suppressing escape. That escape counts only at
// the very end; elsewhere it stays as written, like unknown or incomplete escapes. The row with
// \x00 needs an explicit length, since the view would otherwise stop at the zero byte.
const DecodeCase decode_cases[] = {
    {"plain, with commas", "plain, with commas"},
    {"a\\nb\\rc\\td", "a\nb\rc\td"},
    {"\\e[1mbold\\e[0m", "\x1b[1mbold\x1b[0m"},
    {"\\x41\\x7a\\xff\\x00", std::string_view("Az\xff\0", 4)},
    {"back\\\\slash", "back\\slash"},
    {"50%\\r\\c", "50%\r", false},
    {"\\c", "", false},
    {"a\\cb", "a\\cb"},
    {"ends in \\\\c", "ends in \\c"},
    {"ends in \\\\\\c", "ends in \\", false},
    {"\\q\\x4\\xg1 \\", "\\q\\x4\\xg1 \\"},
    {"", ""},
};

TEST(ScriptMessage, EscapesBecomeBytes) {
    for (const auto& c : decode_cases) {
        // Old content shows that decode_message replaces the string instead of appending to it,
        // even for an empty message.
        std::string out = "left over";
        EXPECT_EQ(decode_message(c.text, out), c.line_end) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(ScriptLine, KindsStreamsAndMessages) {
    using Kind = ScriptEntry::Kind;
    struct Case {
        std::string_view line;
        Kind kind;
        ScriptStream stream = ScriptStream::Err;
        std::string_view message = {};
    };
    // A stream name counts only as a whole word with a comma after it: "100,out" has the message
    // "out", and "output,x" is all message. A comment needs its # in the first column, so the row
    // with a space before it is malformed.
    constexpr Case cases[] = {
        {"#pacely script 2", Kind::Skipped},
        {"# a comment, with commas", Kind::Skipped},
        {"", Kind::Skipped},
        {"  \t", Kind::Skipped},
        {"100,Downloading foo, 3 of 5", Kind::Timed, ScriptStream::Err, "Downloading foo, 3 of 5"},
        {"100,out,to standard output", Kind::Timed, ScriptStream::Out, "to standard output"},
        {"100,err,to standard error", Kind::Timed, ScriptStream::Err, "to standard error"},
        {"100,out", Kind::Timed, ScriptStream::Err, "out"},
        {"100,output,x", Kind::Timed, ScriptStream::Err, "output,x"},
        {"100,out,", Kind::Timed, ScriptStream::Out, ""},
        {"100,", Kind::Timed, ScriptStream::Err, ""},
        {"no comma", Kind::Malformed},
        {",no time", Kind::Malformed},
        {"soon,x", Kind::Malformed},
        {" #not a comment,x", Kind::Malformed},
    };
    for (const auto& c : cases) {
        const ScriptEntry entry = read_script_line(c.line);
        EXPECT_EQ(entry.kind, c.kind) << c.line;
        if (c.kind == Kind::Timed) {
            EXPECT_EQ(entry.stream, c.stream) << c.line;
            EXPECT_EQ(entry.message, c.message) << c.line;
        }
    }
}

TEST(ScriptLine, NoticeQuotesOnlyControlBytes) {
    EXPECT_EQ(shown_script_line("plain \"text\" \\ here"), "plain \"text\" \\ here");
    EXPECT_EQ(shown_script_line("bell\a and\x1b[0m"), "\"bell\\u{7} and\\u{1b}[0m\"");
}

// Both streams into one list of events, so their order shows: "out:" or "err:", the bytes, and
// "|" where a line ends.
class StreamRecorder final : public LineSink {
public:
    StreamRecorder(Events& events, std::string name) : events_(events), name_(std::move(name)) {}
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        events_.push_back(name_ + ":" + std::string(prefix) + std::string(text) + "|");
        return {};
    }
    // No "|" is added, so an expected event tells a chunk from a finished line.
    boost::system::error_code write_chunk(std::string_view bytes) override {
        events_.push_back(name_ + ":" + std::string(bytes));
        return {};
    }
    std::string_view name() const noexcept override { return name_; }

private:
    Events& events_;
    std::string name_;
};

// The recorders and the waiter hold references to this one list. The result must be a success for
// each script, including those with malformed lines.
Events play2(std::string script) {
    Events events;
    StreamRecorder out(events, "out");
    StreamRecorder err(events, "err");
    FineWaiter waiter(events);
    auto lines = reader_over(std::move(script));
    const auto result = run_to_end(replay_script2(lines, "script.txt", out, err, waiter));
    EXPECT_TRUE(result);
    return events;
}

struct PlayCase {
    const char* name;
    std::string script;
    Events events;
};

// In "units and deltas" the times are 1000, 1250, 1250.5 and 120000 ms, so the last wait is
// 118749.5 ms, written as "118749+500000". A delta adds to the previous line's own time, but waits
// are measured from the latest time reached: after 3000 and 1000, +500 means 1500 and waits 0,
// then +2000 means 3500 and waits 500. At the latest time there is, a delta stays put instead of
// wrapping.
const PlayCase play_cases[] = {
    {"commas stay in the message",
     "#pacely script 2\n100,Downloading foo, 3 of 5\n",
     {"wait:100", "err:Downloading foo, 3 of 5|"}},
    {"both streams in file order, ties included",
     "0,out,a\n0,err,b\n0,out,c\n10,err,d\n10,out,e\n",
     {"wait:0", "out:a|", "wait:0", "err:b|", "wait:0", "out:c|", "wait:10", "err:d|", "wait:0",
      "out:e|"}},
    {"units and deltas",
     "1s,a\n+250ms,b\n+0.5,c\n2m,d\n",
     {"wait:1000", "err:a|", "wait:250", "err:b|", "wait:0+500000", "err:c|", "wait:118749+500000",
      "err:d|"}},
    {"a delta counts from the line before, a time that goes back is at once",
     "3000,a\n1000,b\n+500,c\n+2000,d\n",
     {"wait:3000", "err:a|", "wait:0", "err:b|", "wait:0", "err:c|", "wait:500", "err:d|"}},
    {"a progress bar by CR without line ends",
     "0,out,[#   ]\\r\\c\n+100,out,[##  ]\\r\\c\n+100,out,[####]\\n\\c\n",
     {"wait:0", "out:[#   ]\r", "wait:100", "out:[##  ]\r", "wait:100", "out:[####]\n"}},
    {"an empty message without a line end writes nothing", "5,\\c\n", {"wait:5"}},
    {"comments and blank lines are skipped, malformed lines noted at once",
     "# note\n\n10,a\nbad, line\n20,b\nbell\x07 here\n",
     {"wait:10", "err:a|", "err:Invalid line format: bad, line|", "wait:10", "err:b|",
      "err:Invalid line format: \"bell\\u{7} here\"|"}},
    {"bytes that aren't UTF-8", "0,out,\\xff\\xfe\n", {"wait:0", "out:\xff\xfe|"}},
    {"a wait past a signed count of nanoseconds, and a delta after it",
     "18446744073709.551615,a\n+1,b\n",
     {"wait:18446744073709+551615", "err:a|", "wait:1", "err:b|"}},
    {"the latest time there is, and a delta after it that can't go later",
     "18446744073709551615.999999,a\n+1,b\n",
     {"wait:18446744073709551615+999999", "err:a|", "wait:0", "err:b|"}},
};

TEST(ReplayScript2, PlaysTheScript) {
    for (const auto& c : play_cases)
        EXPECT_EQ(play2(c.script), c.events) << c.name;
}

} // namespace
} // namespace pacely
