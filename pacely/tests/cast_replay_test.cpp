/*
 * Plays recordings held in memory and compares the full sequence of waits, writes, reads and clock
 * restarts with what is expected. The sinks, the waiter and the scripted input append to one
 * shared event list, so the order between them is checked as well as their content, and no real
 * time passes. `play` runs a text with its header, `play_lines` starts after the header, and
 * `talk` adds a conversation whose input comes from a script. The last tests go through
 * `CastPlayer` and `run_task` with real files, and through the contract shared with other replays.
 */
#include "replay/cast_replay.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/errc.hpp>
#include <string_view>

#include <gtest/gtest.h>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "replay/run_task.hpp"
#include "replay_contract.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

using namespace std::string_literals;
using testing::CapturingSink;
using testing::Events;
using testing::reader_over;
using testing::run_to_end;

// Records each wait in microseconds, which recordings are written in.
class MicrosecondWaiter final : public Waiter {
public:
    explicit MicrosecondWaiter(Events& events) : events_(events) {}
    boost::asio::awaitable<void> wait(WaitTime time) override {
        // Returns at once, so long recordings cost no time. Both parts of the wait are joined: 2
        // ms and 1000 ns are recorded as 2001, and anything below a microsecond is dropped.
        events_.push_back("wait:" + std::to_string(time.ms * 1000 + time.fraction.count() / 1000));
        co_return;
    }

private:
    Events& events_;
};

struct Played {
    Events events;
    CastResult result;
};

// Plays the events of `lines` through sinks named "out" and "err", the second failing from its
// `err_fails_at`-th write on (0: never).
Played play_lines(LineReader& lines, CastHeader header, std::size_t err_fails_at = 0) {
    // The sinks and the waiter refer to `played.events`, so playback has to be run to its end
    // here, while they are all alive.
    Played played;
    CapturingSink out(played.events, 0, "out");
    CapturingSink err(played.events, err_fails_at, "err");
    MicrosecondWaiter waiter(played.events);
    played.result = run_to_end(play_cast(lines, "\"rec.cast\"", header, out, err, waiter));
    return played;
}

// Plays `text`, header line and all, through sinks named "out" and "err", reading it in reads of
// at most `chunk` bytes.
Played play(const std::string& text, std::size_t chunk = LineReader::buffer_size) {
    Played played;
    LineReader lines = reader_over(text, chunk);
    auto first = lines.next_line();
    EXPECT_TRUE(first && *first);
    const auto header = parse_cast_header(first && *first ? **first : "");
    EXPECT_TRUE(header) << text;
    return play_lines(lines, header ? *header : CastHeader{});
}

std::string error_of(const CastResult& r) {
    return r ? "no error" : r.error().text();
}

// The exit status a playback that succeeded ends with, none without an "x".
std::optional<int> status_of(const CastResult& r) {
    // There are two levels to test: the playback may have failed, or it may have succeeded without
    // an exit event.
    return r && *r ? std::optional((*r)->exit_status) : std::nullopt;
}

TEST(WaitOfSeconds, RoundsToTheNanosecondAndClamps) {
    using std::chrono::nanoseconds;
    // Most decimal fractions have no exact double, so 1234.567891 has to be rounded to give
    // 1234567 ms and 891000 ns. Negative times become no wait, and 1e300 stops at the largest
    // 64-bit count of milliseconds with the largest fraction below one more, instead of
    // overflowing.
    const struct {
        double seconds;
        WaitTime wait;
    } cases[] = {
        {0, {}},
        {-1.5, {}},
        {0.002, {2}},
        {0.000001, {0, nanoseconds(1000)}},
        {1234.567891, {1234567, nanoseconds(891000)}},
        {1e300, {18446744073709551615ULL, nanoseconds(999999)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wait_of_seconds(c.seconds), c.wait) << c.seconds;
}

// The two versions give the same times different meanings: version 2 counts them from the start,
// version 3 from the previous event.
const std::string v2 = R"({"version": 2, "width": 80, "height": 24})"s + "\n";
const std::string v3 = R"({"version": 3, "term": {"cols": 80, "rows": 24}})"s + "\n";

TEST(PlayCast, WritesEachStreamsBytesExactlyInFileOrder) {
    const Played p = play(v2 + R"([0.5, "o", "one\ntw"]
[0.75, "e", "progress 10%\r"]
[1.0, "o", "o\n"]
[1.0, "e", "caf\u00e9 \"\\\" \t\u0000end"]
[1.25, "o", ""]
[2.0, "e", "\ud83d\ude00\n"]
)");
    ASSERT_TRUE(p.result) << error_of(p.result);
    EXPECT_EQ(status_of(p.result), std::nullopt);
    // The times are absolute, so each wait is the difference from the event before: 0.5 to 0.75
    // gives 250000. The empty output at 1.25 is waited for but writes nothing, which leaves two
    // waits side by side. The `s` suffix on the text with `\0` keeps the bytes after the NUL,
    // which a plain literal would lose when made into a string.
    const Events want = {"wait:500000",
                         "out:one\ntw",
                         "wait:250000",
                         "err:progress 10%\r",
                         "wait:250000",
                         "out:o\n",
                         "wait:0",
                         "err:caf\xC3\xA9 \"\\\" \t\0end"s,
                         "wait:250000",
                         "wait:750000",
                         "err:\xF0\x9F\x98\x80\n"};
    EXPECT_EQ(p.events, want);
}

TEST(PlayCast, ExitEventSetsTheStatusAtItsTimeAndTheLastOneWins) {
    // The status is read as decimal digits, so `007` is 7, and 255 is the highest accepted. An
    // exit event does not end the playback: in the fifth case `b` is still written and the second
    // exit replaces 1 with 2.
    const struct {
        std::string events;
        std::optional<int> status;
    } cases[] = {
        {R"([0.1, "o", "a"])"s + "\n" + R"([0.2, "x", "3"])", 3},
        {R"([0.1, "x", "0"])", 0},
        {R"([0.1, "x", "255"])", 255},
        {R"([0.1, "x", "007"])", 7},
        {R"([0.1, "x", "1"])"s + "\n" + R"([0.2, "o", "b"])" + "\n" + R"([0.3, "x", "2"])", 2},
        {R"([0.1, "o", "a"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const Played p = play(v2 + c.events + "\n");
        ASSERT_TRUE(p.result) << c.events << ": " << error_of(p.result);
        EXPECT_EQ(status_of(p.result), c.status) << c.events;
    }
    // The run ends at the exit's time, as the recorded program did.
    EXPECT_EQ(play(v2 + R"([0.1, "o", "a"])" + "\n" + R"([0.9, "x", "3"])" + "\n").events,
              (Events{"wait:100000", "out:a", "wait:800000"}));
}

TEST(PlayCast, ASignalEventGivesTheSignalToTheNextExit) {
    // A signal is held until the next exit event takes it, and is then used up. In the third case
    // the exit with 143 takes signal 15, so the later exit with 1 ends the recording without one.
    const struct {
        std::string events;
        std::optional<CastEnd> end;
    } cases[] = {
        {R"([0.1, "o", "a"])"s + "\n" + R"([0.2, "signal", "11"])" + "\n" + R"([0.2, "x", "139"])",
         CastEnd{139, 11}},
        // Other codes between them don't part them.
        {R"([0.1, "signal", "9"])"s + "\n" + R"([0.1, "m", ""])" + "\n" + R"([0.1, "x", "137"])",
         CastEnd{137, 9}},
        // A later "x" without one is an exit.
        {R"([0.1, "signal", "15"])"s + "\n" + R"([0.2, "x", "143"])" + "\n" + R"([0.3, "x", "1"])",
         CastEnd{1, std::nullopt}},
        // Without an "x" after it, it gives nothing.
        {R"([0.1, "x", "2"])"s + "\n" + R"([0.2, "signal", "6"])", CastEnd{2, std::nullopt}},
        {R"([0.1, "signal", "6"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const Played p = play(v2 + c.events + "\n");
        ASSERT_TRUE(p.result) << c.events << ": " << error_of(p.result);
        EXPECT_EQ(*p.result, c.end) << c.events;
    }
    // It plays nothing and, like a skipped code, keeps its time for the next event.
    EXPECT_EQ(play(v2 + R"([0.5, "signal", "11"])" + "\n" + R"([0.9, "x", "139"])" + "\n").events,
              (Events{"wait:900000"}));
    // Being a number is not enough: 0, 19 and 65 are refused just like text. The error is raised
    // at the signal's own line, the second of the file, before the exit after it is looked at.
    for (const std::string data : {"0", "19", "65", "abc", "-9", ""}) {
        const Played p =
            play(v2 + R"([0.1, "signal", ")" + data + "\"]\n" + R"([0.2, "x", "1"])" + "\n");
        ASSERT_FALSE(p.result) << data;
        EXPECT_EQ(p.result.error().text(),
                  "\"rec.cast\": line 2: the signal is not the number of one that ends a process")
            << data;
    }
}

TEST(PlayCast, SkipsInputMarkersResizesAndUnknownCodesButKeepsTheirTime) {
    const Played p = play(v2 + R"([0.1, "i", "typed"]
[0.2, "m", "chapter"]
[0.3, "r", "100x40"]
[0.4, "zz", "later"]
[0.5, "", ""]
[0.6, "o", "shown"]
)");
    ASSERT_TRUE(p.result) << error_of(p.result);
    // Five events are passed over, the one with an empty code among them, and the whole 0.6 s
    // falls to the first event that is shown.
    EXPECT_EQ(p.events, (Events{"wait:600000", "out:shown"}));
}

TEST(PlayCast, Version3TimesAreIntervalsAndCommentsAreSkipped) {
    const Played p = play(v3 + R"(# a comment
[0.5, "o", "a"]
#[not, an, event
[0.25, "i", "x"]
[0.25, "e", "b"]
[0, "o", "c"]
[-1, "o", "d"]
[0.000001, "x", "4"]
)");
    ASSERT_TRUE(p.result) << error_of(p.result);
    EXPECT_EQ(status_of(p.result), 4);
    // The skipped input event's 0.25 s is added to the 0.25 s of the event after it, giving
    // 500000. A negative interval waits for nothing, and the last one, a single microsecond, still
    // counts. The comment that looks like a broken event is dropped before it is parsed as JSON.
    EXPECT_EQ(p.events, (Events{"wait:500000", "out:a", "wait:500000", "err:b", "wait:0", "out:c",
                                "wait:0", "out:d", "wait:1"}));
}

TEST(PlayCast, Version2TimesThatGoBackAreWrittenAtOnceAndLaterOnesKeepTheirTimes) {
    const Played p = play(v2 + R"([1.0, "o", "a"]
[0.5, "o", "b"]
[-3, "o", "c"]
[1.5, "o", "d"]
)");
    ASSERT_TRUE(p.result) << error_of(p.result);
    // Waits are counted from the latest time reached, here 1.0, and not from the event before. The
    // last event therefore waits 500000; counted from -3 it would wait 4.5 s.
    EXPECT_EQ(p.events, (Events{"wait:1000000", "out:a", "wait:0", "out:b", "wait:0", "out:c",
                                "wait:500000", "out:d"}));
    const Played negative = play(v2 + R"([-1, "o", "a"]
[0.25, "o", "b"]
)");
    // A negative first time does not move the start back: the second event waits 0.25 s from zero,
    // not 1.25 s from -1.
    EXPECT_EQ(negative.events, (Events{"wait:0", "out:a", "wait:250000", "out:b"}));
}

TEST(PlayCast, IdleTimeLimitCapsEveryGapAndLaterEventsMoveEarlier) {
    const std::string events = R"([0.5, "o", "a"]
[10.5, "o", "b"]
[11.0, "i", "x"]
[20.0, "e", "c"]
[20.5, "o", "d"]
)";
    const Played p2 = play(R"({"version": 2, "idle_time_limit": 2})"s + "\n" + events);
    ASSERT_TRUE(p2.result) << error_of(p2.result);
    // The cap is put on each gap between neighbouring events before skipped ones are added up.
    // From `b` the input event is 0.5 s away and `c` is 9 s after that, cut to 2 s, so `c` waits
    // 2.5 s. Capping the sum instead would give 2 s.
    EXPECT_EQ(p2.events, (Events{"wait:500000", "out:a", "wait:2000000", "out:b", "wait:2500000",
                                 "err:c", "wait:500000", "out:d"}));
    const Played p3 = play(R"({"version": 3, "idle_time_limit": 0.25})"s + "\n" + R"([1, "o", "a"]
[0.1, "o", "b"]
[5, "o", "c"]
)");
    // In version 3 the intervals are capped directly: 1 and 5 become 0.25, while 0.1 is short
    // enough to stay.
    EXPECT_EQ(p3.events,
              (Events{"wait:250000", "out:a", "wait:100000", "out:b", "wait:250000", "out:c"}));
}

TEST(PlayCast, AnEventLongerThanTheReadBufferAtEveryReadSize) {
    // More than three buffers long, so the line has to be put together from several reads whatever
    // the chunk size. The exit event after it has no line feed, which shows that a last line
    // counts without one.
    const std::string data(3 * LineReader::buffer_size + 5, 'x');
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, LineReader::buffer_size}) {
        const Played p = play(v2 + R"([0, "o", ")" + data + "\\n\"]\n" + R"([0, "x", "9"])", chunk);
        ASSERT_TRUE(p.result) << chunk << ": " << error_of(p.result);
        EXPECT_EQ(status_of(p.result), 9);
        EXPECT_EQ(p.events, (Events{"wait:0", "out:" + data + "\n", "wait:0"})) << chunk;
    }
}

TEST(PlayCast, MalformedLineEndsPlaybackAfterWhatCameBefore) {
    // Each line is put third in the file, between a good event and one that must not be played.
    // The digits of an exit status may not carry a sign or a fraction, and half of a surrogate
    // pair is a syntax error even though the escape itself is well formed.
    const struct {
        std::string line;
        std::string why;
    } cases[] = {
        {R"([0.2, "o", "b")", "incomplete JSON"},
        {R"([0.2, "o", "b"] [)", "extra data"},
        {R"([0.2, 'o', "b"])", "syntax error"},
        {R"({"time": 0.2})", "the event is not an array of 3 elements"},
        {R"(0.2)", "the event is not an array of 3 elements"},
        {R"([0.2, "o"])", "the event is not an array of 3 elements"},
        {R"([0.2, "o", "b", 1])", "the event is not an array of 3 elements"},
        {R"([[0.2], "o", "b"])", "the event's time is not a number"},
        {R"(["0.2", "o", "b"])", "the event's time is not a number"},
        {R"([null, "o", "b"])", "the event's time is not a number"},
        {R"([0.2, 111, "b"])", "the event's code is not a string"},
        {R"([0.2, "o", 5])", "the event's data is not a string"},
        {R"([0.2, "o", {"a": 1}])", "the event's data is not a string"},
        {R"([0.2, "o", "\ud800"])", "syntax error"},
        {R"([0.2, "x", "3.0"])", "the exit status is not an integer from 0 to 255"},
        {R"([0.2, "x", "abc"])", "the exit status is not an integer from 0 to 255"},
        {R"([0.2, "x", "-1"])", "the exit status is not an integer from 0 to 255"},
        {R"([0.2, "x", "+1"])", "the exit status is not an integer from 0 to 255"},
        {R"([0.2, "x", "256"])", "the exit status is not an integer from 0 to 255"},
        {R"([0.2, "x", ""])", "the exit status is not an integer from 0 to 255"},
        {"[0.2, \"o\", \"\xFF\"]", "the line is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const Played p = play(v2 + R"([0.1, "o", "a"])" + "\n" + c.line + "\n" +
                              R"([0.3, "o", "never"])" + "\n");
        ASSERT_FALSE(p.result) << c.line;
        EXPECT_EQ(p.result.error().text(), "\"rec.cast\": line 3: " + c.why) << c.line;
        // The bad line's own time is not waited for either: the line is checked in full before
        // anything of it is played.
        EXPECT_EQ(p.events, (Events{"wait:100000", "out:a"})) << c.line;
    }
}

TEST(PlayCast, LinesOfWhitespaceAreSkippedAnywhereAtEveryReadSize) {
    const std::string text = v2 + "\n" + R"([0.1, "o", "a"])" + "\n \t\n\r\n\t\r\n" +
                             R"([0.3, "e", "b"])" + "\n" + R"([0.4, "x", "3"])" + "\n\n  \n";
    // Small chunks cut the runs of blank lines, and the CR LF pairs in them, at different places;
    // the events must not depend on where.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, LineReader::buffer_size}) {
        const Played p = play(text, chunk);
        ASSERT_TRUE(p.result) << chunk << ": " << error_of(p.result);
        EXPECT_EQ(*p.result, (CastEnd{3, std::nullopt})) << chunk;
        EXPECT_EQ(p.events, (Events{"wait:100000", "out:a", "wait:200000", "err:b", "wait:100000"}))
            << chunk;
    }
    // A blank last line without its LF, and blank lines among version 3 comments.
    const Played tail = play(v2 + R"([0.1, "o", "a"])" + "\n   ");
    ASSERT_TRUE(tail.result) << error_of(tail.result);
    EXPECT_EQ(tail.events, (Events{"wait:100000", "out:a"}));
    const Played v3_blank = play(v3 + "\n# c\n \n" + R"([0.5, "o", "a"])" + "\n\n");
    ASSERT_TRUE(v3_blank.result) << error_of(v3_blank.result);
    EXPECT_EQ(v3_blank.events, (Events{"wait:500000", "out:a"}));
}

// Hands out scripted chunks, the Nth arriving N seconds after `base`, then the end of the input,
// or, with `silent_after`, no more input: a read with a deadline then times out.
class ScriptedInput final : public InputSource {
public:
    ScriptedInput(Events& events, std::vector<std::string> chunks, bool silent_after,
                  std::chrono::steady_clock::time_point base)
        : events_(events), chunks_(std::move(chunks)), silent_after_(silent_after), base_(base) {}

    boost::asio::awaitable<boost::system::result<InputChunk>>
    read(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        events_.push_back("read");
        // Worked out before `next_` moves on: the chunk at index 0 arrives 1 s after `base`, and
        // the end of the input comes 1 s after the last chunk.
        const auto at = base_ + std::chrono::seconds(next_ + 1);
        if (next_ < chunks_.size())
            co_return InputChunk{chunks_[next_++], at};
        // The timeout is reported at once, without waiting for the deadline. A read without a
        // deadline could not time out, so it gets the end of the input even when `silent_after_`
        // is set.
        if (silent_after_ && deadline)
            co_return boost::system::errc::make_error_code(boost::system::errc::timed_out);
        // A chunk without bytes stands for the end of the input.
        co_return InputChunk{{}, at};
    }

private:
    Events& events_;
    std::vector<std::string> chunks_;
    bool silent_after_;
    std::chrono::steady_clock::time_point base_;
    std::size_t next_ = 0;
};

struct Talked {
    Events events;
    CastResult result;
};

// Plays `text` as a conversation with `input`; each clock restart is recorded as "restart:<s>".
Talked talk(const std::string& text, std::vector<std::string> input, TurnSettings settings = {},
            bool silent_after = false, const std::vector<std::string>& redact = {}) {
    Talked talked;
    // Later than any turn is reached, so that each restart is at an arrival.
    const auto base = std::chrono::steady_clock::now() + std::chrono::hours(1);
    ScriptedInput source(talked.events, std::move(input), silent_after, base);
    // Restarts are logged in whole seconds from `base`, so one caused by the second chunk reads
    // `restart:2`. One made when a turn is reached uses the present time, nearly an hour earlier,
    // and comes out negative.
    Conversation conversation(source, settings, [&](std::chrono::steady_clock::time_point at) {
        talked.events.push_back(
            "restart:" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at - base).count()));
    });
    // The patterns have to be in place before playback, as they change how the input is compared.
    // If one is refused, nothing is read or played.
    if (auto redacting = conversation.redact_with(redact, "\"rec.cast\""); !redacting) {
        talked.result = redacting.error();
        return talked;
    }
    // The header line is read and dropped, and a default header is used in its place, so that the
    // events keep their line numbers in messages.
    LineReader lines = reader_over(text);
    (void)lines.next_line();
    CapturingSink out(talked.events, 0, "out");
    CapturingSink err(talked.events, 0, "err");
    MicrosecondWaiter waiter(talked.events);
    talked.result =
        run_to_end(play_cast(lines, "\"rec.cast\"", CastHeader{}, out, err, waiter, &conversation));
    return talked;
}

const std::string calc = v2 + R"([0.5, "o", "> "]
[3.0, "i", "2+"]
[3.5, "i", "2\n"]
[3.75, "o", "4\n> "]
[9.0, "i", "3*3\n"]
[9.0, "m", ""]
[9.5, "o", "9\n"]
[10.0, "i", ""]
[10.25, "x", "0"]
)";

TEST(PlayCastConversation, EachRunOfInputEventsIsATurnAndTheGapAfterItCountsFromItsInput) {
    // The second chunk holds the rest of turn 1 and all of turn 2: no read between them.
    Talked t = talk(calc, {"2", "+2\n3*3\n"});
    ASSERT_TRUE(t.result) << t.result.error().text();
    EXPECT_EQ(*t.result, (CastEnd{0, std::nullopt}));
    // Turn 2's input was there already: its clock starts as it is reached, not at the arrival.
    ASSERT_EQ(t.events.size(), 13U);
    // The exact value depends on how fast the test runs, so just the sign is checked and the entry
    // is then replaced by a fixed text for the full comparison. The size check above keeps the
    // index valid.
    EXPECT_TRUE(t.events[7].starts_with("restart:-")) << t.events[7];
    t.events[7] = "restart:reached";
    EXPECT_EQ(t.events, (Events{"wait:500000", "out:> ", "read", "read", "restart:2", "wait:250000",
                                "out:4\n> ", "restart:reached", "wait:500000", "out:9\n", "read",
                                "restart:3", "wait:250000"}));
}

TEST(PlayCastConversation, WithoutAConversationInputIsSkippedAndKeepsItsTime) {
    const Played p = play(calc);
    // Same recording without an input source: there are no reads or restarts, and the typing time
    // stays in the waits, such as 3250000 from 0.5 to 3.75.
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.events, (Events{"wait:500000", "out:> ", "wait:3250000", "out:4\n> ",
                                "wait:5750000", "out:9\n", "wait:750000"}));
}

TEST(PlayCastConversation, AFailedTurnEndsAfterWhatCameBeforeItNamingTurnAndLine) {
    // Turn 1 succeeds in all the cases, so its answer is played, and the failure names the line
    // where the failing turn's input begins. In the last case both sums are right and one byte is
    // left over where the recording expects the end. The timeout case takes no 5 s, as the
    // scripted input reports it at once.
    const struct {
        std::vector<std::string> input;
        TurnSettings settings;
        bool silent_after;
        CastErrc code;
        std::string_view report;
        std::string_view last_written;
    } cases[] = {
        {{"2+2\n3+3\n"},
         {},
         false,
         CastErrc::input_differs,
         R"("rec.cast": turn 2 (line 6): expected "3*3\n", got "3+3\n")",
         "out:4\n> "},
        {{"2+2\n"},
         {},
         false,
         CastErrc::input_ended,
         R"("rec.cast": turn 2 (line 6): input ended; expected "3*3\n")",
         "out:4\n> "},
        {{"2+2\n"},
         {InputMatch::Exact, 5000.0},
         true,
         CastErrc::input_timed_out,
         R"("rec.cast": turn 2 (line 6): no input within 5000 ms; expected "3*3\n")",
         "out:4\n> "},
        {{"2+2\n3*3\n", "?"},
         {},
         false,
         CastErrc::input_differs,
         R"("rec.cast": turn 3 (line 9): expected the end of input, got "?")",
         "out:9\n"},
    };
    for (const auto& c : cases) {
        const Talked t = talk(calc, c.input, c.settings, c.silent_after);
        ASSERT_FALSE(t.result) << c.report;
        EXPECT_EQ(t.result.error().code, make_error_code(c.code)) << c.report;
        EXPECT_EQ(t.result.error().text(), c.report);
        // Searched from the back for the last output written, which shows that the answer to the
        // failed turn was held back.
        const auto written = std::find_if(t.events.rbegin(), t.events.rend(),
                                          [](const auto& e) { return e.starts_with("out:"); });
        ASSERT_NE(written, t.events.rend());
        EXPECT_EQ(*written, c.last_written) << c.report;
    }
}

TEST(PlayCastConversation, InputAfterTheEndOfInputIsATurnOfItsOwn) {
    const Talked t = talk(v2 + R"([1, "i", ""]
[2, "i", "late\n"]
[3, "o", "never\n"]
)",
                          {});
    ASSERT_FALSE(t.result);
    EXPECT_EQ(t.result.error().text(),
              R"("rec.cast": turn 2 (line 3): input ended; expected "late\n")");
}

TEST(PlayCastConversation, ARecordingWhoseOnlyInputIsItsEndNeverReads) {
    // The input would time out: a read of it fails the playback.
    const Talked t = talk(v2 + R"([1, "i", ""]
[1.5, "o", "abc\n"]
[2, "x", "0"]
)",
                          {}, {InputMatch::Exact, 5000.0}, true);
    ASSERT_TRUE(t.result) << t.result.error().text();
    // There is no read and no restart: the input event is treated like a skipped one, and its 1 s
    // is part of the 1500000 before the output.
    EXPECT_EQ(t.events, (Events{"wait:1500000", "out:abc\n", "wait:500000"}));
}

// A token in the caller's input matches the recording's redacted one, however it is cut: a
// part that could begin one waits for the rest, or for the answer, when the turn ends there.
TEST(PlayCastConversation, InputIsRedactedAsTheRecordingsWas) {
    // The second turn ends in a token with nothing after it. `tok9` could still grow into `tok91`,
    // so the end of that match cannot be told from the bytes alone.
    const std::string login = v2 + R"([0.5, "o", "user? "]
[1.0, "i", "<REDACTED>\n"]
[1.5, "o", "hi\n"]
[2.0, "i", "pw <REDACTED>"]
[2.5, "o", "ok\n"]
[3.5, "x", "0"]
)";
    const std::vector<std::string> redact = {"tok[0-9]+"};
    // The same input in one piece, cut inside the digits, and cut inside the word `tok`, so that a
    // token is recognised across reads. The first form also carries the start of turn 2 in the
    // chunk that ends turn 1.
    const std::vector<std::vector<std::string>> chunkings = {
        {"tok123\npw tok9"}, {"tok1", "23\npw tok9"}, {"t", "o", "k123\n", "pw t", "ok9"}};
    for (const auto& input : chunkings) {
        // No more input comes after the token until the answer does.
        const Talked t = talk(login, input, {InputMatch::Exact, 5000.0}, true, redact);
        ASSERT_TRUE(t.result) << t.result.error().text();
        EXPECT_EQ(*t.result, (CastEnd{0, std::nullopt}));
        // This output follows the second turn, so finding it shows that both tokens were accepted
        // and playback went on.
        EXPECT_NE(std::find(t.events.begin(), t.events.end(), "out:ok\n"), t.events.end());
    }
    // Without the recording's patterns, the token is the caller's own text.
    const Talked plain = talk(login, {"tok123\n"});
    ASSERT_FALSE(plain.result);
    EXPECT_EQ(plain.result.error().text(),
              R"("rec.cast": turn 1 (line 3): expected "<REDACTED>\n", got "tok123\n")");
    // A token that turns out not to be one is a mismatch at its first byte.
    const Talked wrong = talk(login, {"to", "x\n"}, {}, false, redact);
    ASSERT_FALSE(wrong.result);
    EXPECT_EQ(wrong.result.error().text(),
              R"("rec.cast": turn 1 (line 3): expected "<REDACTED>\n", got "tox\n")");
    // An unclosed group is no valid regular expression, so the failure comes from setting up the
    // patterns.
    const std::vector<std::string> bad = {"("};
    const Talked refused = talk(login, {}, {}, false, bad);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().code, make_error_code(CastErrc::redact_invalid));
}

// A missing final line feed is accepted elsewhere, but a line cut inside its JSON is an error and
// not a quiet end of the recording.
TEST(PlayCast, TruncatedLastLineIsMalformed) {
    const Played p = play(v2 + R"([0.1, "o", "a"])" + "\n" + R"([0.2, "o", "b)");
    ASSERT_FALSE(p.result);
    EXPECT_EQ(p.result.error().text(), "\"rec.cast\": line 3: incomplete JSON");
    EXPECT_EQ(p.events, (Events{"wait:100000", "out:a"}));
}

// The player reads its header afresh at each pass and keeps the last "x" played.
TEST(CastPlayer, EachPassReadsItsHeaderAndTheStatusPlayedIsKept) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("pacely-cast-player-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Files left by an earlier run with the same name would otherwise stay, since creating an
    // existing directory succeeds.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto write = [&dir](const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is returned. Binary mode keeps line feeds as they are on every
        // platform.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    Events events;
    CapturingSink out(events, 0, "out");
    PlayedStatus played;
    CastPlayer player(std::nullopt, &played);
    // The exit event stands between two outputs, so the test also shows that a pass goes on after
    // it. All times are 0, which keeps the two passes from really waiting.
    const auto twice = write("rec.cast", v2 + R"([0, "o", "a"])" + "\n" + R"([0, "x", "4"])" +
                                             "\n" + R"([0, "o", "b"])" + "\n");
    TaskOutput output;
    output.target = &out;
    const auto ran = run_to_end(run_task(twice, player, TaskTiming{}, 2, std::nullopt, output));
    EXPECT_TRUE(ran);
    EXPECT_EQ(events, (Events{"out:a", "out:b", "out:a", "out:b"}));
    EXPECT_EQ(played.get(), (CastEnd{4, std::nullopt}));

    // A recording's name is quoted in its messages, as every subject of play_cast is.
    const auto headless = write("bad.cast", R"([0, "o", "a"])"s + "\n");
    CastPlayer refusing;
    const auto refused = run_to_end(run_task(headless, refusing, TaskTiming{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().subject, ordwell::quoted(ordwell::utf8_from_path(headless)) + ":1");
    std::filesystem::remove_all(dir);
}

// Failures name the line they stop at; the errors of reading the header are load_cast_header's.
struct CastContract {
    static testing::Outcome play(LineReader& lines, std::size_t fail_at) {
        Played played = play_lines(lines, CastHeader{}, fail_at);
        return {std::move(played.events), testing::error_of(played.result)};
    }
    // Takes the whole way through the task runner, because opening the file happens there and not
    // in `play_cast`.
    static std::optional<ReplayError> play_file(const std::string& path) {
        CastPlayer player;
        return testing::error_of(run_to_end(run_task(path, player, TaskTiming{})));
    }
    static testing::ContractCase invalid_utf8() {
        return {.text = R"([0.1, "o", "a"])"s + "\n" + "[0.2, \"o\", \"\xFF\"]\n" +
                        R"([0.3, "o", "never"])" + "\n",
                .events = {"wait:100000", "out:a"},
                .subject = "\"rec.cast\": line 2",
                .message = "\"rec.cast\": line 2: the line is not valid UTF-8",
                .condition = make_error_code(CastErrc::not_utf8).default_error_condition()};
    }
    // The first write to `err` fails. Its wait has already happened and is in the list, the failed
    // write is not, and the output after it is not reached. The failure is named after the sink,
    // not after a line of the recording.
    static testing::ContractCase failed_write() {
        return {.text = R"([0, "o", "a"])"s + "\n" + R"([0, "e", "b"])" + "\n" +
                        R"([0, "o", "c"])" + "\n",
                .fail_at = 1,
                .events = {"wait:0", "out:a", "wait:0"},
                .subject = "err"};
    }
    static testing::ContractCase failed_read() {
        return {.text = R"([0.1, "o", "a"])"s + "\n",
                .events = {"wait:100000", "out:a"},
                .subject = "\"rec.cast\": line 2"};
    }
    static testing::ContractCase missing_file() {
        return {.text = "no such dir/rec.cast", .subject = "\"no such dir/rec.cast\""};
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(PlayCast, ReplayContract, CastContract);

} // namespace
} // namespace pacely
