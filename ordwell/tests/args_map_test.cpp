/*
 * Pins down how ArgsMap groups a command line into names with their values, how aliases rename
 * options, and how parse_command splits one string into a command and its arguments. The larger
 * rule sets are tables that a single test walks, printing the input on failure so that the broken
 * row can be found. Behaviour that depends on several calls to one map, such as repeated parses or
 * changed aliases, has tests of its own.
 */
#include <ordwell/args_map.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "os.hpp"
#include "test_support.hpp"

namespace {

using Sorted = std::map<std::string, std::vector<std::string>>;

// Copied into an ordered map so that comparisons and failure output don't depend on the iteration
// order of map().
Sorted sorted(const ordwell::ArgsMap& m) {
    return {m.map().begin(), m.map().end()};
}

struct ParseCase {
    std::vector<std::string> args; // after the program path
    Sorted expected;
};

// The unnamed list under "" is expected even when no bare value was given. A repeated option keeps
// only its last values, also when the repeats are different aliases of config. At most two dashes
// are stripped, so "---x" is named "-x", and "-5" is an option named "5", not a value of n. A lone
// "-" or "--" starts the unnamed list afresh: "a -- b" leaves only b.
const ParseCase parse_cases[] = {
    {{}, {{"", {}}}},
    {{"a", "b", "--out", "x.txt"}, {{"", {"a", "b"}}, {"out", {"x.txt"}}}},
    {{"--x", "1", "2", "-y", "3"}, {{"", {}}, {"x", {"1", "2"}}, {"y", {"3"}}}},
    {{"--x", "1", "--x", "2"}, {{"", {}}, {"x", {"2"}}}},
    {{"-c", "a.json"}, {{"", {}}, {"config", {"a.json"}}}},
    {{"--config", "a.json", "--cfg", "b.json"}, {{"", {}}, {"config", {"b.json"}}}},
    {{"--out=x.txt"}, {{"", {}}, {"out=x.txt", {}}}},
    {{"--n", "-5"}, {{"", {}}, {"n", {}}, {"5", {}}}},
    {{"---x", "1"}, {{"", {}}, {"-x", {"1"}}}},
    {{"a", "--", "b"}, {{"", {"b"}}}},
    // Edge cases beyond the examples.
    {{"--Out", "1", "--out", "2"}, {{"", {}}, {"Out", {"1"}}, {"out", {"2"}}}},
    {{"-cfg", "1", "--cfg", "2", "-c", "3", "--c", "4"}, {{"", {}}, {"config", {"4"}}}},
    {{"--c", "4", "-config", "5"}, {{"", {}}, {"config", {"5"}}}},
    {{"--x", "c", "cfg"}, {{"", {}}, {"x", {"c", "cfg"}}}},
    {{"a"}, {{"", {"a"}}}},
    {{"a", "-", "b", "c"}, {{"", {"b", "c"}}}},
    {{"--", "-"}, {{"", {}}}},
    {{"--flag", "--", "x"}, {{"", {"x"}}, {"flag", {}}}},
    {{"--x", ""}, {{"", {}}, {"x", {""}}}},
};

TEST(ArgsMapParse, ExampleTable) {
    for (const auto& c : parse_cases) {
        auto m = ordwell::test::command_line(c.args);
        std::string shown;
        // Brackets keep an empty argument visible: "--x" and "" show as [--x][].
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(sorted(m), c.expected) << "arguments " << shown;
    }
}

TEST(ArgsMapParse, EmptySequenceOrProgramOnlyGiveTheEmptyName) {
    ordwell::ArgsMap none;
    none.parse(std::vector<std::string>{});
    EXPECT_EQ(sorted(none), (Sorted{{"", {}}}));
    ordwell::ArgsMap program_only;
    program_only.parse({"prog"});
    EXPECT_EQ(sorted(program_only), (Sorted{{"", {}}}));
}

TEST(ArgsMapParse, SecondParseAppendsBareValuesAndReplacesOptions) {
    ordwell::ArgsMap m;
    // Across parses the unnamed list grows, unlike after a "--" within one parse, while x loses
    // both 1 and 2 to the new 3.
    m.parse({"prog", "a", "--x", "1", "2"}).parse({"prog", "b", "--x", "3"});
    EXPECT_EQ(sorted(m), (Sorted{{"", {"a", "b"}}, {"x", {"3"}}}));
}

struct AfterCase {
    std::vector<std::string> args; // after the program path
    std::string name;
    std::optional<std::string> after;
};

// The expected text is the raw argument, dashes included, right after the option's last
// occurrence, provided that occurrence took no value. In "--a --b --a 2" the last a took 2, so the
// earlier "--b" no longer counts. An empty string is a value too, and an option given as "-c" is
// asked for as config.
const AfterCase after_cases[] = {
    {{"--n", "-5"}, "n", "-5"},
    {{"--out", "-", "x"}, "out", "-"},
    {{"--out", "--", "x"}, "out", "--"},
    {{"--a", "--b", "1"}, "a", "--b"},
    {{"--a", "--b", "1"}, "b", std::nullopt},
    {{"--a", "1", "--b"}, "a", std::nullopt},
    {{"--a"}, "a", std::nullopt},
    {{"--a", "--b", "--a"}, "a", std::nullopt},
    {{"--a", "--b", "--a", "2"}, "a", std::nullopt},
    {{"--a", "1", "--a", "-x"}, "a", "-x"},
    {{"-c", "--x"}, "config", "--x"},
    {{"x", "--y"}, "", std::nullopt},
    {{"--a", ""}, "a", std::nullopt},
    {{"--b"}, "a", std::nullopt},
};

TEST(ArgsMapParse, OptionAfterAnOptionThatTookNoValue) {
    for (const auto& c : after_cases) {
        auto m = ordwell::test::command_line(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(m.option_after(c.name), c.after) << "arguments " << shown << " name " << c.name;
    }
    // What ended one parse is not followed by the next one's first option.
    ordwell::ArgsMap m;
    m.parse({"prog", "--x"}).parse({"prog", "--y"});
    EXPECT_EQ(m.option_after("x"), std::nullopt);
}

TEST(ArgsMapAliases, AppliedOnceAndOnlyToLaterParses) {
    ordwell::ArgsMap m;
    m.parse({"prog", "--c", "early"});
    // Each entry lists the aliases of its key. The "c" stored by the earlier parse keeps its name
    // instead of moving to config.
    m.set_aliases(ordwell::ArgsMap::AliasTable{{"config", {"c"}}, {"c", {"x"}}});
    EXPECT_EQ(sorted(m), (Sorted{{"", {}}, {"c", {"early"}}}));
    // x is an alias of c, and c of config: x stops at c.
    m.parse({"prog", "--x", "1"});
    EXPECT_EQ(m.map().at("c"), std::vector<std::string>{"1"});
    EXPECT_FALSE(m.map().contains("x"));
}

TEST(ArgsMapAliases, CanonicalNameIsNotItsOwnAliasAndNoTableClearsThem) {
    ordwell::ArgsMap m;
    m.set_aliases(ordwell::ArgsMap::AliasTable{{"config", {"c"}}});
    ASSERT_TRUE(m.aliases().has_value());
    // aliases() returns the table turned round, from alias to canonical name, and config has no
    // entry for itself.
    EXPECT_EQ(*m.aliases(), (std::unordered_map<std::string, std::string>{{"c", "config"}}));
    // A new table replaces the old one rather than adding to it, so c is gone afterwards.
    m.set_aliases(ordwell::ArgsMap::AliasTable{{"out", {"o"}}});
    EXPECT_EQ(*m.aliases(), (std::unordered_map<std::string, std::string>{{"o", "out"}}));
    m.set_aliases(std::nullopt);
    EXPECT_FALSE(m.aliases().has_value());
    m.parse({"prog", "-o", "1"});
    EXPECT_EQ(sorted(m), (Sorted{{"", {}}, {"o", {"1"}}}));
}

struct CommandCase {
    std::string_view input;
    // Either runs a row with both settings of the flag, Set only with it on, NotSet only with it
    // off.
    enum { Either, Set, NotSet } powershell;
    std::string_view command;
    std::vector<std::string> args;
};

// Within double quotes, a doubled quote or a backslash before a quote gives one quote; outside
// them and in single quotes the backslash is literal. A doubled single quote is an apostrophe for
// PowerShell, but otherwise closes and reopens the quoting, so 'it''s' becomes its. Tabs and
// Unicode spaces are trimmed at the ends but don't separate arguments, as "prog\ta" shows. Empty
// quoted arguments are dropped, and an unclosed quote runs to the end.
const CommandCase command_cases[] = {
    {"prog a b", CommandCase::Either, "prog", {"a", "b"}},
    {"  prog   a  ", CommandCase::Either, "prog", {"a"}},
    {R"(prog "a b" c)", CommandCase::Either, "prog", {"a b", "c"}},
    {R"(prog "say ""hi""")", CommandCase::Either, "prog", {R"(say "hi")"}},
    {R"(prog "a\"b\\c")", CommandCase::Either, "prog", {R"(a"b\c)"}},
    {R"(prog a\b 'x\y')", CommandCase::Either, "prog", {R"(a\b)", R"(x\y)"}},
    {"prog 'it''s'", CommandCase::Set, "prog", {"it's"}},
    {"prog 'it''s'", CommandCase::NotSet, "prog", {"its"}},
    {R"(prog "" x)", CommandCase::Either, "prog", {"x"}},
    {R"(prog "open)", CommandCase::Either, "prog", {"open"}},
    {"", CommandCase::Either, "", {}},
    {" \t\r\n ", CommandCase::Either, "", {}},
    // Edge cases beyond the examples.
    {"\t\nprog\ta b\t\r\n", CommandCase::Either, "prog\ta", {"b"}},
    {"\u3000\u00A0prog a\u2029", CommandCase::Either, "prog", {"a"}},
    {"prog caf\u00E9 \u00E9\u3000x", CommandCase::Either, "prog", {"caf\u00E9", "\u00E9\u3000x"}},
    {"prog 'a''b'", CommandCase::NotSet, "prog", {"ab"}},
    {R"(prog 'say "hi"' "it's")", CommandCase::Either, "prog", {R"(say "hi")", "it's"}},
    {R"(prog "a\)", CommandCase::Either, "prog", {"a"}},
    {R"(prog x"y z"w)", CommandCase::Either, "prog", {"xy zw"}},
    {R"(prog "a"" b")", CommandCase::Either, "prog", {R"(a" b)"}},
    {"prog '' x", CommandCase::Set, "prog", {"x"}},
};

TEST(ParseCommand, ExampleTable) {
    for (const auto& c : command_cases) {
        for (const bool powershell : {false, true}) {
            if ((c.powershell == CommandCase::Set && !powershell) ||
                (c.powershell == CommandCase::NotSet && powershell))
                continue;
            const auto parsed = ordwell::parse_command(c.input, powershell);
            EXPECT_EQ(parsed.command, c.command) << "input '" << c.input << "' ps " << powershell;
            EXPECT_EQ(parsed.args, c.args) << "input '" << c.input << "' ps " << powershell;
        }
    }
}

TEST(ProcessArguments, StartWithThisProgram) {
    const auto args = ordwell::detail::process_arguments();
    ASSERT_TRUE(args);
    ASSERT_FALSE(args->empty());
    // Searches within the path, since the directory and any suffix vary; the test binary's path
    // must contain this name.
    EXPECT_NE(args->front().find("ordwell_tests"), std::string::npos) << args->front();
    ordwell::ArgsMap m;
    ASSERT_TRUE(m.parse_args());
    // The arguments depend on how the test run was started, so only the name that is present in
    // any case is checked.
    EXPECT_TRUE(m.map().contains(""));
}

} // namespace
