/*
 * Covers how a called command line is compared with recorded ones: globs within one argument,
 * patterns over a whole argument list, the printed form of a call, the bare name of a command, and
 * the choice of the closest recording when none fits. The table tests print the inputs of a
 * failing row, so one run shows all the rows that fail.
 */
#include "library/call_match.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

struct GlobCase {
    std::string_view pattern;
    std::string_view text;
    bool matches;
};

// The whole text has to match, so `status` does not accept `statuses`. A star takes any run of
// characters, even an empty one: in `aXbYbZc` the second star of `a*b*c` has to reach over the
// later `b` and take `YbZ`. A backslash makes the next character literal; it is doubled here for
// C++.
constexpr GlobCase glob_cases[] = {
    {"status", "status", true},
    {"status", "statu", false},
    {"status", "statuses", false},
    {"", "", true},
    {"", "x", false},
    {"*", "", true},
    {"*", "anything at all", true},
    {"--format=*", "--format=%H", true},
    {"--format=*", "--form", false},
    {"*.c", "main.c", true},
    {"*.c", "main.cc", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"?", "x", true},
    {"?", "", false},
    {"?", "xy", false},
    // One character is one UTF-8 sequence, not one byte.
    {"?", "\xC3\xA9", true},
    {"caf?", "caf\xC3\xA9", true},
    {"??", "\xC3\xA9", false},
    // A byte that is not part of a sequence is a character of its own.
    {"caf?", "caf\xFE", true},
    {"??", "\xC3\xFE", true},
    {"?", "\xE2\x82", false},
    {"\\*", "*", true},
    {"\\*", "x", false},
    {"a\\?", "a?", true},
    {"a\\?", "ab", false},
    {"**", "", true},
    {"*x*", "abxcd", true},
};

TEST(GlobMatch, Table) {
    for (const auto& c : glob_cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

struct ArgsCase {
    std::vector<std::string> patterns;
    std::vector<std::string> args;
    bool matches;
};

TEST(ArgsMatch, OneGlobAnArgumentAndDoubleStarForAny) {
    // Each pattern is matched against one argument, so `*` needs exactly one there, while an
    // element `**` takes any number, even none. With `a ** z` against `a b c z` it takes `b c` and
    // leaves `z` for the last pattern.
    const ArgsCase cases[] = {
        {{}, {}, true},
        {{}, {"x"}, false},
        {{"log", "*"}, {"log", "--oneline"}, true},
        {{"log", "*"}, {"log"}, false},
        {{"log", "*"}, {"log", "-n", "3"}, false},
        {{"log", "**"}, {"log"}, true},
        {{"log", "**"}, {"log", "-n", "3"}, true},
        {{"**"}, {}, true},
        {{"**", "--short"}, {"status", "-b", "--short"}, true},
        {{"**", "--short"}, {"status", "--short", "-b"}, false},
        {{"a", "**", "z"}, {"a", "z"}, true},
        {{"a", "**", "z"}, {"a", "b", "c", "z"}, true},
        {{"a", "**", "z"}, {"a", "b", "c"}, false},
        {{"-?"}, {"-v"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(args_match(c.patterns, c.args), c.matches)
            << ::testing::PrintToString(c.patterns) << " against "
            << ::testing::PrintToString(c.args);
}

TEST(CallText, PlainWordsBareOthersInSingleQuotes) {
    const std::vector<std::string> args = {"commit", "-m", "first one", "", "it's", "--x=a/b"};
    // An empty argument shows as `''`, or it would vanish from the line. A shell has no escape
    // inside single quotes, so `it's` closes them, adds an escaped quote and opens them again.
    EXPECT_EQ(call_text("git", args), "git commit -m 'first one' '' 'it'\\''s' --x=a/b");
    EXPECT_EQ(call_text("date", {}), "date");
}

TEST(CallText, WordsThatAreNotUtf8ShowTheirBytes) {
    const std::vector<std::string> args = {"caf\xFE", "it's \\ \xC3\xA9\xFF\n", "caf\xC3\xA9"};
    // The `$'...'` form is used just for the words with a bad byte. Inside it the quote and the
    // backslash are escaped and the newline becomes `\x0a`, but the valid two-byte character stays
    // readable; the last word is valid UTF-8 and stays bare.
    EXPECT_EQ(call_text("git", args),
              "git $'caf\\xfe' $'it\\'s \\\\ \xC3\xA9\\xff\\x0a' caf\xC3\xA9");
}

TEST(CommandName, FileNameWithoutExe) {
    EXPECT_EQ(command_name("git"), "git");
    EXPECT_EQ(command_name("/usr/bin/git"), "git");
    EXPECT_EQ(command_name("C:\\tools\\git.EXE"), "git");
    EXPECT_EQ(command_name("bin/pacely.exe"), "pacely");
    // A name that is nothing but the suffix is kept, as removing it would leave an empty name.
    EXPECT_EQ(command_name(".exe"), ".exe");
    EXPECT_EQ(command_name("a.exe.txt"), "a.exe.txt");
}

TEST(NearestCall, MostLeadingArgumentsThenNearestLengthThenFirst) {
    const std::vector<std::string> status = {"status"};
    const std::vector<std::string> status_porcelain = {"status", "--porcelain", "-b", "-v"};
    const std::vector<std::string> log = {"log"};
    const std::vector<std::string> star = {"status", "-*"};
    const std::vector<std::string> args = {"status", "--short"};

    // `log` agrees on no argument and both status shapes on one. Against two arguments, the
    // lengths 4 and 1 are off by 2 and 1, so the last shape wins.
    const CallShape shapes[] = {{log, false}, {status_porcelain, false}, {status, false}};
    const auto closest = nearest_call(shapes, args);
    ASSERT_TRUE(closest);
    // Both status recordings agree on one argument; the shorter one is nearer in length.
    EXPECT_EQ(closest->index, 2U);
    // Counted from 1: the first argument agrees, so the second is where they part.
    EXPECT_EQ(closest->differs_at, 2U);

    const std::vector<std::string> long_args = {"status", "--short", "x"};
    // Read as globs, `status -*` agrees with two of the three arguments, against one for plain
    // `status`, so the difference is at the third.
    const CallShape with_pattern[] = {{status, false}, {star, true}};
    const auto by_pattern = nearest_call(with_pattern, long_args);
    ASSERT_TRUE(by_pattern);
    EXPECT_EQ(by_pattern->index, 1U);
    EXPECT_EQ(by_pattern->differs_at, 3U);

    EXPECT_FALSE(nearest_call({}, args));
}

} // namespace
} // namespace pacely
