/*
 * Pins how shell_command_line joins a command's words into one line: words of plain characters
 * stay bare, and others, the empty word included, go in single quotes.
 */
#include "record/record_command.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// Nothing can be escaped inside single quotes, so a quote in a word closes them, follows as \' and
// opens them again: it's becomes 'it'\''s'.
TEST(RecordHeader, CommandIsQuotedAsAShellReadsItBack) {
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"make", "-j4", "CC=gcc", "a/b.c", "x@y:1,2%+_"}, "make -j4 CC=gcc a/b.c x@y:1,2%+_"},
        {{"sh", "-c", "echo hi; exit 3"}, "sh -c 'echo hi; exit 3'"},
        {{"printf", "it's"}, "printf 'it'\\''s'"},
        {{"echo", ""}, "echo ''"},
        {{"grep", "a*b", "$HOME", "~", "a\\b", "\"q\"", "x\ty"},
         "grep 'a*b' '$HOME' '~' 'a\\b' '\"q\"' 'x\ty'"},
        {{"echo", "caf\xC3\xA9"}, "echo 'caf\xC3\xA9'"},
        // A byte that is not UTF-8 can't be in the header.
        {{"echo", "\xFF"}, "echo '\xEF\xBF\xBD'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_command_line(c.words), c.line) << ::testing::PrintToString(c.words);
}

} // namespace
} // namespace pacely
