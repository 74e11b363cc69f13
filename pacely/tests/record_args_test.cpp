/*
 * Runs tables of command words through parse_record_args and compares the outcome with the
 * request's fields or the exact error text. The tables go through request_or_error, which reports
 * a row whose success or failure is not the expected one and hands back a request only for rows
 * that should parse and did. The tests then check the fields of those requests. Between them the
 * tables cover where options end and the command begins, how standard input is recorded, and the
 * library with its redaction patterns.
 */
#include "record/record_args.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

struct ArgsCase {
    std::vector<std::string> words;
    // The error's text, or empty when the words are a request.
    std::string error;
    // From here on the fields matter only when `error` is empty: refused rows are skipped before
    // any field is compared, so what they hold is filler.
    std::string file;
    bool quiet;
    std::vector<std::string> command;
};

// The parser's precedence is pinned here as well as its messages. A repeated -o takes the last
// value, so "-o a -o b.cast" records to b.cast. A lone "-" already begins the command, while "--"
// is dropped and lets a command start with a dash, as in "-- -x".
const ArgsCase args_cases[] = {
    {{"-o", "a.cast", "make", "-j4"}, "", "a.cast", false, {"make", "-j4"}},
    {{"--quiet", "-o", "a.cast", "--", "-x", "--quiet"}, "", "a.cast", true, {"-x", "--quiet"}},
    // Options end at the command's name.
    {{"-o", "a.cast", "ls", "-o", "b"}, "", "a.cast", false, {"ls", "-o", "b"}},
    {{"-o", "a", "-o", "b.cast", "-", "x"}, "", "b.cast", false, {"-", "x"}},
    {{"-o"}, "-o needs a FILE", "", false, {}},
    {{"ls"}, "-o FILE or --library DIR is required", "", false, {}},
    {{"-o", "", "ls"}, "the FILE after -o is empty", "", false, {}},
    {{"-o", "a.cast"}, "no COMMAND given", "", false, {}},
    {{"-o", "a.cast", "--"}, "no COMMAND given", "", false, {}},
    {{"-q", "-o", "a.cast", "ls"}, "unknown option \"-q\"", "", false, {}},
};

// The request `words` make when `error` is empty; else none, once they have failed with it.
std::optional<RecordRequest> request_or_error(const std::vector<std::string>& words,
                                              const std::string& error) {
    // Not const, because the request is moved out of it on the last line.
    auto got = parse_record_args(words);
    const std::string shown = ::testing::PrintToString(words);
    if (!error.empty()) {
        if (got)
            ADD_FAILURE() << shown << ": not refused";
        else
            EXPECT_EQ(got.error().text, error) << shown;
        // Returned whether or not the row was refused as expected: a mismatch has been reported by
        // now, and there are no fields to compare.
        return std::nullopt;
    }
    if (!got) {
        ADD_FAILURE() << shown << ": " << got.error().text;
        return std::nullopt;
    }
    return std::move(*got);
}

TEST(RecordArgs, RequestOrMessage) {
    for (const auto& c : args_cases) {
        const auto got = request_or_error(c.words, c.error);
        if (!got)
            continue;
        // The words go with each expectation because a failure inside the loop would otherwise not
        // tell which row it came from.
        const std::string shown = ::testing::PrintToString(c.words);
        EXPECT_FALSE(got->help) << shown;
        EXPECT_EQ(got->file_name, c.file) << shown;
        EXPECT_EQ(got->quiet, c.quiet) << shown;
        EXPECT_EQ(got->command, c.command) << shown;
    }
    // Neither the missing command nor the --bad after it turns this into an error once --help has
    // been seen.
    const std::vector<std::string> help = {"-o", "a.cast", "--help", "--bad"};
    EXPECT_TRUE(parse_record_args(help)->help);
}

TEST(RecordArgs, StdinGoesAsTurnsUnlessRaw) {
    const struct {
        std::vector<std::string> words;
        std::string error;
        // True without any --stdin too, as in the row "-o a raw".
        bool turns;
        // The 50 in rows without --turn_quiet_ms is the parser's default, so changing that default
        // means changing these rows.
        std::uint64_t quiet_ms;
        std::vector<std::string> command;
    } cases[] = {
        {{"--stdin", "-o", "a", "bc"}, "", true, 50, {"bc"}},
        {{"--stdin", "raw", "-o", "a", "bc"}, "", false, 50, {"bc"}},
        {{"-o", "a", "--turn_quiet_ms", "400", "--stdin", "bc"}, "", true, 400, {"bc"}},
        // Only right after --stdin is raw its word; elsewhere it is the command.
        {{"-o", "a", "--stdin", "--", "raw"}, "", true, 50, {"raw"}},
        {{"-o", "a", "raw"}, "", true, 50, {"raw"}},
        {{"-o", "a", "--turn_quiet_ms", "-1", "bc"},
         "--turn_quiet_ms needs a whole number of milliseconds",
         true,
         0,
         {}},
        {{"-o", "a", "--turn_quiet_ms", "0.5", "bc"},
         "--turn_quiet_ms needs a whole number of milliseconds",
         true,
         0,
         {}},
        {{"-o", "a", "--turn_quiet_ms"},
         "--turn_quiet_ms needs a whole number of milliseconds",
         true,
         0,
         {}},
    };
    for (const auto& c : cases) {
        const auto got = request_or_error(c.words, c.error);
        if (!got)
            continue;
        const std::string shown = ::testing::PrintToString(c.words);
        EXPECT_EQ(got->stdin_turns, c.turns) << shown;
        EXPECT_EQ(got->turn_quiet_ms, c.quiet_ms) << shown;
        EXPECT_EQ(got->command, c.command) << shown;
    }
}

struct LibraryArgsCase {
    std::vector<std::string> words;
    // The error's text, or empty when the words are a request.
    std::string error;
    std::string library;
    // Patterns are kept in the order given, on either side of --library. A --redact after the
    // command has begun belongs to the command, as the "y" in the second row shows.
    std::vector<std::string> redact;
    std::vector<std::string> command;
};

const LibraryArgsCase library_args_cases[] = {
    {{"--library", "calls", "git", "status"}, "", "calls", {}, {"git", "status"}},
    {{"--redact", "ghp_\\w+", "--library", "l", "--redact", "x+", "--", "git", "--redact", "y"},
     "",
     "l",
     {"ghp_\\w+", "x+"},
     {"git", "--redact", "y"}},
    {{"--library"}, "--library needs a DIR", "", {}, {}},
    {{"--library", "", "git"}, "--library needs a DIR", "", {}, {}},
    {{"--library", "l", "--redact"}, "--redact needs a REGEX", "", {}, {}},
    {{"--library", "l", "-o", "a.cast", "git"},
     "-o FILE and --library DIR can't be combined",
     "",
     {},
     {}},
    {{"--library", "l"}, "no COMMAND given", "", {}, {}},
};

TEST(RecordArgs, LibraryAndRedaction) {
    for (const auto& c : library_args_cases) {
        const auto got = request_or_error(c.words, c.error);
        if (!got)
            continue;
        const std::string shown = ::testing::PrintToString(c.words);
        // An assertion, not an expectation, since the next line dereferences the library; a
        // failure here ends the test and leaves the later rows unchecked.
        ASSERT_TRUE(got->library) << shown;
        EXPECT_EQ(got->library->string(), c.library) << shown;
        EXPECT_TRUE(got->file_name.empty()) << shown;
        EXPECT_EQ(got->redact, c.redact) << shown;
        EXPECT_EQ(got->command, c.command) << shown;
    }
}

} // namespace
} // namespace pacely
