/*
 * Tests the quoting of words for a shell command line, from a single forced quote through quoting
 * on demand to a joined line.
 */
#include "text/shell_words.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

TEST(ShellWords, QuotedAlwaysAndEachQuoteEscaped) {
    EXPECT_EQ(shell_quoted("plain"), "'plain'");
    EXPECT_EQ(shell_quoted(""), "''");
    // Nothing can be escaped inside single quotes, so the quoting closes, adds \' and opens again.
    EXPECT_EQ(shell_quoted("/a b/it's"), "'/a b/it'\\''s'");
}

TEST(ShellWords, ReadableLeavesCaretAndNonAsciiBare) {
    // The two modes differ in the caret and non-ASCII rows; a space, a tilde or an empty word is
    // quoted in both.
    const struct {
        std::string_view word;
        std::string_view portable;
        std::string_view readable;
    } cases[] = {
        {"x@y:1,2%+_-./=", "x@y:1,2%+_-./=", "x@y:1,2%+_-./="},
        {"HEAD^", "'HEAD^'", "HEAD^"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'", "caf\xC3\xA9"},
        {"", "''", "''"},
        {"a b", "'a b'", "'a b'"},
        {"~", "'~'", "'~'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_word(c.word, BareWords::Portable), c.portable) << c.word;
        EXPECT_EQ(shell_word(c.word, BareWords::Readable), c.readable) << c.word;
    }
}

TEST(ShellWords, LineJoinsWordsWithOneSpace) {
    const std::vector<std::string> words = {"sh", "-c", "echo hi", ""};
    // The empty word becomes '' so that it still counts as an argument.
    EXPECT_EQ(shell_line(words, BareWords::Portable), "sh -c 'echo hi' ''");
    EXPECT_EQ(shell_line({}, BareWords::Portable), "");
}

} // namespace
} // namespace pacely
