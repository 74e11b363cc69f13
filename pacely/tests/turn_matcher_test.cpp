/*
 * Feeds scripted bytes to a TurnMatcher and checks what it decides: still waiting, taken or
 * failed, with a byte position and a report. run() does the feeding, and a table of cases goes
 * through it at five chunk sizes, so that a decision can't depend on how the input happens to be
 * split. Two further tests use run() for the shortening of long reports. The last one calls the
 * matcher directly, for the report of a turn that timed out.
 */
#include "conversation/turn_matcher.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pacely {
namespace {

using namespace std::string_literals;

struct Outcome {
    TurnState state = TurnState::Waiting;
    // Bytes the turn took, or where it failed.
    std::uint64_t at = 0;
    std::string report;
};

// Feeds `arrives` in chunks of `chunk` bytes, then ends the input if `ends` says so.
Outcome run(InputMatch match, std::string_view input, bool ends_input, std::string_view arrives,
            bool ends, std::size_t chunk) {
    TurnMatcher matcher(match, input, ends_input);
    std::size_t offset = 0;
    std::size_t taken = 0;
    // Feeding stops once the turn is decided, so what follows it is left for the next turn.
    while (matcher.state() == TurnState::Waiting && offset < arrives.size()) {
        const std::string_view piece = arrives.substr(offset, chunk);
        // feed() returns how much of the piece the turn took, which is less than its size when the
        // turn ends inside it: "2+2\n3*3\n" in chunks of 5 gives 4.
        const std::size_t n = matcher.feed(piece);
        EXPECT_LE(n, piece.size());
        taken += n;
        if (matcher.state() == TurnState::Waiting) {
            EXPECT_EQ(n, piece.size()) << "a waiting turn takes its whole chunk";
        }
        offset += piece.size();
    }
    // The end is reported only to a turn still waiting; one already decided keeps its result.
    if (matcher.state() == TurnState::Waiting && ends)
        matcher.end_input();
    if (matcher.state() == TurnState::Taken) {
        // The matcher's own count must agree with the sum of what feed() returned.
        EXPECT_EQ(matcher.arrived(), taken);
    }
    // A failure is placed by the matcher, because the bytes fed so far don't tell where the
    // difference was: "2+3\n" against "2+2\n" fails at 2 whatever the chunk size.
    return {matcher.state(), matcher.state() == TurnState::Failed ? matcher.failed_at() : taken,
            matcher.report()};
}

constexpr auto E = InputMatch::Exact;
constexpr auto L = InputMatch::Line;
constexpr auto A = InputMatch::Any;
constexpr auto waiting = TurnState::Waiting;
constexpr auto taken = TurnState::Taken;
constexpr auto failed = TurnState::Failed;

struct MatchCase {
    InputMatch match;
    std::string_view input;
    // Whether the turn itself expects the input to end after its bytes; `ends` below says whether
    // it really does. With the first true and the second false, "bye\n" is matched in full and
    // still waits.
    bool ends_input;
    std::string_view arrives;
    bool ends;
    TurnState state;
    // Counted from 0 in the bytes that arrived, not in the expected ones.
    std::uint64_t at;
    // The report when the input arrives in one chunk.
    std::string_view report;
};

// Ignored bytes still count as taken: in Line, "2+2 \t\r\n" takes 7, and "a b \r\nc\nd\n" takes 6
// + 2 = 8 and leaves "d\n". A Line turn without a line end, such as "yes", is taken at 3 and
// doesn't wait for one. In Any, only the number of lines counts: two expected lines take "x\ny\n",
// 4 bytes, and leave "z\n".
const MatchCase match_cases[] = {
    // Exact: the same bytes, and what comes after them is the next turn's.
    {E, "2+2\n", false, "2+2\n", false, taken, 4, ""},
    {E, "2+2\n", false, "2+2\n3*3\n", false, taken, 4, ""},
    {E, "2+2\n", false, "2+", false, waiting, 2, ""},
    {E, "2+2\n", false, "2+3\n", false, failed, 2, R"(expected "2+2\n", got "2+3\n")"},
    {E, "2+2\n", false, "2+3\n5*5\n", false, failed, 2, R"(expected "2+2\n", got "2+3\n")"},
    {E, "2+2\n", false, "2+", true, failed, 2, R"(input ended; expected "2+2\n", got "2+")"},
    {E, "2+2\n", false, "", true, failed, 0, R"(input ended; expected "2+2\n")"},
    {E, "2+2\r\n", false, "2+2\n", false, failed, 3, R"(expected "2+2\r\n", got "2+2\n")"},
    // A UTF-8 character split across chunks.
    {E, "caf\xc3\xa9\n", false, "caf\xc3\xa9\n", false, taken, 6, ""},
    // Bytes that are not UTF-8 match only themselves, and show as themselves.
    {E, "caf\xfe\n", false, "caf\xfe\n", false, taken, 5, ""},
    {E, "caf\xfe\n", false, "caf\xff\n", false, failed, 3,
     R"(expected "caf\xfe\n", got "caf\xff\n")"},
    {E, "caf\xfe\n", false, "caf\xef\xbf\xbd\n", false, failed, 3,
     "expected \"caf\\xfe\\n\", got \"caf\xef\xbf\xbd\\n\""},
    // The end of the input, alone or after bytes.
    {E, "", true, "", true, taken, 0, ""},
    {E, "", true, "quit\n", true, failed, 0, R"(expected the end of input, got "quit\n")"},
    {E, "bye\n", true, "bye\n", true, taken, 4, ""},
    {E, "bye\n", true, "bye\n", false, waiting, 4, ""},
    {E, "bye\n", true, "bye\nmore", true, failed, 4, R"(expected the end of input, got "more")"},
    // Line: CR LF or LF, blanks at the end ignored, inner ones not.
    {L, "2+2\n", false, "2+2\n", false, taken, 4, ""},
    {L, "2+2\n", false, "2+2 \t\r\n", false, taken, 7, ""},
    {L, "2+2  \r\n", false, "2+2\n", false, taken, 4, ""},
    {L, "a b\nc\n", false, "a b \r\nc\nd\n", false, taken, 8, ""},
    {L, "a b\n", false, "a  b\n", false, failed, 3, R"(expected "a b\n", got "a  b\n")"},
    {L, "a b\n", false, "a \n", false, failed, 2, R"(expected "a b\n", got "a \n")"},
    {L, "2+2\n", false, "2+3\n", false, failed, 2, R"(expected "2+2\n", got "2+3\n")"},
    {L, "2+2\n", false, "2+2x\n", false, failed, 3, R"(expected "2+2\n", got "2+2x\n")"},
    {L, "2+2\n", false, "2+\n", false, failed, 2, R"(expected "2+2\n", got "2+\n")"},
    {L, "yes", false, "yes\n", false, taken, 3, ""},
    {L, "2+2\n", false, "2+2 ", true, failed, 4, R"(input ended; expected "2+2\n", got "2+2 ")"},
    {L, "\n\n", false, " \n\t\n", false, taken, 4, ""},
    // Any: as many lines as the turn holds, or one chunk without a line end.
    {A, "2+2\n3*3\n", false, "x\ny\nz\n", false, taken, 4, ""},
    {A, "2+2\n3*3\n", false, "x\n", true, failed, 2,
     R"(input ended; expected "2+2\n3*3\n", got "x\n")"},
    {A, "y", false, "n", false, taken, 1, ""},
    {A, "quit\n", true, "exit\n", true, taken, 5, ""},
};

const char* name_of(InputMatch match) {
    return match == E ? "exact" : match == L ? "line" : "any";
}

TEST(TurnMatcher, DecidesAlikeAtEveryChunkSize) {
    for (const auto& c : match_cases) {
        // The small sizes split CR LF pairs and UTF-8 characters; 1000 is longer than any row and
        // so gives a single chunk.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{1000}}) {
            const auto got = run(c.match, c.input, c.ends_input, c.arrives, c.ends, chunk);
            const std::string where = std::string(name_of(c.match)) + " \"" + std::string(c.input) +
                                      "\" at \"" + std::string(c.arrives) + "\" in chunks of " +
                                      std::to_string(chunk);
            EXPECT_EQ(got.state, c.state) << where;
            EXPECT_EQ(got.at, c.at) << where;
            // In small chunks a turn can fail before the rest of its line is there, so the "got"
            // part may be shorter; only the state and the position must agree.
            if (chunk == 1000) {
                EXPECT_EQ(got.report, c.report) << where;
            }
        }
    }
}

TEST(TurnMatcher, ShortensLongInputsAroundTheFirstDifference) {
    const std::string input = "SELECT " + std::string(200, 'x') + ";\n";
    std::string arrives = input;
    // The x's fill offsets 7 to 206, so offset 150 lies among them with plenty on both sides to
    // cut.
    arrives[150] = 'y';
    const auto got = run(E, input, false, arrives, false, 1000);
    EXPECT_EQ(got.state, failed);
    EXPECT_EQ(got.at, 150U);
    const std::string before(24, 'x');
    // The report keeps 24 bytes before the difference and 40 from it on, here offsets 126 to 189,
    // with dots for each cut end. It counts bytes from 1, so offset 150 reads as byte 151.
    EXPECT_EQ(got.report, "expected ...\"" + before + std::string(40, 'x') + "\"..., got ...\"" +
                              before + "y" + std::string(39, 'x') +
                              "\" (first difference at byte 151)");
}

TEST(TurnMatcher, ShortensWithoutCuttingACharacter) {
    // Two-byte characters all through: every cut lands on a character's first byte.
    std::string input;
    // 60 characters of 2 bytes make 120 bytes, long enough to be shortened.
    for (int i = 0; i < 60; ++i)
        input += "\xc3\xa9";
    // The 31st character differs in its second byte.
    std::string arrives = input.substr(0, 60) + "\xc3\xa8" + input.substr(62);
    // Chunks of 7 split characters as well: nine of them bring 63 bytes, the last being the first
    // half of the 32nd character. The report must not show that half.
    const auto got = run(E, input, false, arrives, false, 7);
    EXPECT_EQ(got.state, failed);
    // A cut character could show up in three ways: as an escaped U+FFFD, as a raw one, or as a \x
    // byte.
    EXPECT_EQ(got.report.find("\\u{fffd}"), std::string::npos) << got.report;
    EXPECT_EQ(got.report.find("\xef\xbf\xbd"), std::string::npos) << got.report;
    EXPECT_EQ(got.report.find("\\x"), std::string::npos) << got.report;
    // The 31st character is at offsets 60 and 61, and its second byte differs: offset 61, byte 62
    // counted from 1.
    EXPECT_NE(got.report.find("(first difference at byte 62)"), std::string::npos) << got.report;
}

TEST(TurnMatcher, TimeoutReportSaysWhatArrived) {
    // With nothing fed, the report leaves out the "got" part altogether.
    TurnMatcher nothing(E, "2+2\n", false);
    EXPECT_EQ(nothing.timeout_report(5000), R"(no input within 5000 ms; expected "2+2\n")");
    TurnMatcher some(L, "2+2\n", false);
    EXPECT_EQ(some.feed("2"), 1U);
    // The time is in milliseconds and may have a fraction: 5000 prints without decimals, 2.5 keeps
    // its own.
    EXPECT_EQ(some.timeout_report(2.5), R"(no input within 2.5 ms; expected "2+2\n", got "2")");
}

} // namespace
} // namespace pacely
