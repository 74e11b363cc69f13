/*
 * Tests redaction of whole texts and of text arriving in chunks, with the whole-text result as the
 * reference for the stream. A Redaction holds the compiled patterns, and a StreamRedaction built
 * on it takes timed chunks through feed, appends finished pieces to the caller's vector and holds
 * back what may still belong to a match. Only finish lets the held rest out, so the complete
 * output can be compared only after it.
 */
#include "text/redaction.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

Redaction compiled(const std::vector<std::string>& patterns) {
    auto r = Redaction::compile(patterns);
    // The message is evaluated only when the expectation fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(r) << r.error().text;
    // After a failed compile the caller gets a Redaction that changes nothing, so its own checks
    // still run.
    return r ? *r : Redaction{};
}

TEST(Redaction, EveryMatchOfEveryPattern) {
    const Redaction r = compiled({"ghp_[A-Za-z0-9]+", "secret=\\S+"});
    EXPECT_EQ(r.apply("token ghp_abc123 and ghp_Z9, secret=x$y ok").value(),
              "token <REDACTED> and <REDACTED>, <REDACTED> ok");
    EXPECT_EQ(r.apply("nothing here").value(), "nothing here");
    EXPECT_EQ(r.patterns(), (std::vector<std::string>{"ghp_[A-Za-z0-9]+", "secret=\\S+"}));
    EXPECT_TRUE(Redaction{}.empty());
    EXPECT_EQ(Redaction{}.apply("ghp_abc").value(), "ghp_abc");
}

TEST(Redaction, RefusesWhatIsNoPattern) {
    const std::vector<std::string> bad = {"ok", "("};
    const auto r = Redaction::compile(bad);
    ASSERT_FALSE(r);
    // The message must name the second pattern, the one at fault, not the first. Only its start is
    // compared, because the regex library's own explanation follows.
    EXPECT_TRUE(r.error().text.starts_with("--redact \"(\" is not a regular expression: "))
        << r.error().text;
    const std::vector<std::string> empty = {""};
    ASSERT_FALSE(Redaction::compile(empty));
    EXPECT_EQ(Redaction::compile(empty).error().text,
              "an empty --redact pattern would match everywhere");
}

TEST(Redaction, OverlapsGoToTheFirstAndLongest) {
    // Both "ab" and "abcd" match at the same place in "xabcdx". The longer one wins although it is
    // listed later; otherwise "cd" would be left in the clear.
    const Redaction r = compiled({"ab", "abcd", "^start", "end$", "\\bword\\b"});
    EXPECT_EQ(r.apply("xabcdx abx").value(), "x<REDACTED>x <REDACTED>x");
    // The anchors hold at the ends of the text, not of each line.
    EXPECT_EQ(r.apply("start\nstart end\nend").value(), "<REDACTED>\nstart end\n<REDACTED>");
    EXPECT_EQ(r.apply("words word").value(), "words <REDACTED>");
}

// Where one piece ends and the next begins depends on the cuts, so comparisons across different
// cuts use the text alone.
std::string joined(const std::vector<StreamRedaction::Piece>& pieces) {
    std::string text;
    for (const auto& piece : pieces)
        text += piece.text;
    return text;
}

// The text cut at every one and every two places: what comes out is the text redacted whole,
// and nothing that comes out before the end holds a secret in the clear.
TEST(StreamRedaction, AnyChunkingRedactsAsTheWholeText) {
    struct Case {
        std::vector<std::string> patterns;
        std::string text;
        // What must not appear before finish, or "n" for no such check: in those rows the word
        // rightly stays in places, such as the "key" in "monkey" and the second "head".
        std::string secret;
    };
    const Case cases[] = {
        {{"ghp_[A-Za-z0-9]+"}, "token ghp_abc123\nnext ghp_Z9", "ghp_"},
        {{"hunter2"}, "pass: hunter2\nhunhunter2 hunter", "hunter2"},
        {{"secret=\\S+", "tok[0-9]{3}"}, "a secret=x$y tok123 tok12", "tok123"},
        {{"\\bkey\\b"}, "monkey key keys key", "n"},
        {{"^head"}, "head head", "n"},
    };
    for (const auto& c : cases) {
        const Redaction r = compiled(c.patterns);
        const std::string whole = r.apply(c.text).value();
        for (std::size_t i = 0; i <= c.text.size(); ++i) {
            // Starting j at i makes the middle chunk empty at times, and cuts at either end empty
            // the outer ones, so empty feeds and the uncut text are covered too.
            for (std::size_t j = i; j <= c.text.size(); ++j) {
                StreamRedaction stream(r);
                std::vector<StreamRedaction::Piece> out;
                stream.feed(std::string_view(c.text).substr(0, i), 1, out);
                stream.feed(std::string_view(c.text).substr(i, j - i), 2, out);
                stream.feed(std::string_view(c.text).substr(j), 3, out);
                if (c.secret != "n") {
                    EXPECT_EQ(joined(out).find(c.secret), std::string::npos)
                        << c.text << " cut at " << i << ", " << j;
                }
                stream.finish(out);
                EXPECT_EQ(joined(out), whole) << c.text << " cut at " << i << ", " << j;
                EXPECT_EQ(stream.held(), 0U);
            }
        }
    }
}

TEST(StreamRedaction, PiecesKeepTheTimeOfTheirFirstByte) {
    const Redaction r = compiled({"tok[0-9]+"});
    StreamRedaction stream(r);
    std::vector<StreamRedaction::Piece> out;
    stream.feed("a to", 10, out);
    // "to" may begin a token: it waits.
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].text, "a ");
    EXPECT_EQ(stream.held_since(), 10U);
    // This is what the held text would become if the stream ended here, and asking does not
    // release it. "to" matches nothing and would come out as it is, while "tok1" is already a full
    // match.
    EXPECT_EQ(stream.ending_now(), "to");
    stream.feed("k1", 20, out);
    EXPECT_EQ(stream.ending_now(), "<REDACTED>");
    EXPECT_EQ(stream.held_since(), 10U);
    stream.feed("2 b", 30, out);
    // The space after "2" settles the match as "tok12", so nothing is held and there is no time to
    // report.
    EXPECT_FALSE(stream.held_since());
    stream.feed("\n", 40, out);
    stream.finish(out);
    // The secret began in the chunk of time 10, so its replacement joins the "a " already in the
    // vector, which has the same time; " b" keeps 30.
    const std::vector<std::pair<std::uint64_t, std::string>> want = {
        {10, "a <REDACTED>"}, {30, " b"}, {40, "\n"}};
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& piece : out)
        got.emplace_back(piece.time, piece.text);
    EXPECT_EQ(got, want);
}

TEST(StreamRedaction, WhatIsHeldStaysBounded) {
    const Redaction r = compiled({"x+"});
    StreamRedaction stream(r);
    std::vector<StreamRedaction::Piece> out;
    const std::string chunk(1000, 'x');
    // These 40 chunks form a single match that could always grow, so without a limit all 40,000
    // characters would be held until finish.
    for (int i = 0; i < 40; ++i) {
        stream.feed(chunk, static_cast<std::uint64_t>(i), out);
        EXPECT_LE(stream.held(), StreamRedaction::hold_limit + chunk.size());
    }
    stream.finish(out);
    // A match cut short by the bound is redacted as far as it went, and from there on.
    const std::string text = joined(out);
    // The replacement mark has no lowercase x, so any x found would come from the input. How many
    // marks appear is left open.
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_TRUE(text.starts_with("<REDACTED>"));
}

// Patterns that backtrack without end fail naming themselves, in a whole text and in a stream,
// and a stream lets nothing out after that.
TEST(Redaction, PatternTooComplexToMatchFailsNamingIt) {
    struct Case {
        std::string pattern;
        std::string text;
    };
    // In the first and last rows the final "b" keeps $ from holding, so a backtracking matcher
    // tries every way to split the run into groups: 2^39 ways for just 40 letters.
    const Case cases[] = {{"(a+)+$", std::string(5000, 'a') + "b"},
                          {"(a|b)*c", std::string(200000, 'a')},
                          {"(a+)+$", std::string(40, 'a') + "b"}};
    for (const auto& c : cases) {
        // The harmless "ok" comes first so that the error has to pick out the pattern that failed.
        const Redaction r = compiled({"ok", c.pattern});
        const auto applied = r.apply(c.text);
        ASSERT_FALSE(applied) << c.pattern;
        EXPECT_EQ(applied.error().text,
                  "--redact \"" + c.pattern + "\" backtracks too much to be matched");
        StreamRedaction stream(r);
        std::vector<StreamRedaction::Piece> out;
        stream.feed("ok then ", 0, out);
        stream.feed(c.text, 1, out);
        stream.feed("more", 2, out);
        stream.finish(out);
        ASSERT_TRUE(stream.error()) << c.pattern;
        // Neither "ok then " nor "more" contains an a, so finding one would mean that text which
        // could not be matched had leaked out.
        EXPECT_EQ(joined(out).find('a'), std::string::npos) << c.pattern;
    }
}

} // namespace
} // namespace pacely
