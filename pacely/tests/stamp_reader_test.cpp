/*
 * Checks how StampReader finds a timestamp in a log line, turns it into an instant and writes it
 * back in the same text form. The tables hold lines with the expected place, instant and offset;
 * the tests run them through read() and often through write() as well. A reader keeps state
 * between lines, the form fixed by its first stamp and the year of year-less stamps, so most table
 * tests make a new reader per row. read() has three outcomes: an error, success without a stamp,
 * and success with one. Readers made by StampReader::of take a regex and a format instead of the
 * built-in forms.
 */
#include "stamps/stamp_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// 2024-03-01T00:00:00Z: a January stamp read then is this year's, a December one last year's.
constexpr std::int64_t march_2024_s = 1709251200;
constexpr std::int64_t stamp_s = 1704164645; // 2024-01-02T03:04:05Z
// Products with this are 64-bit and overflow from April 2262 on, so rows past that widen the
// seconds to WideNs before multiplying.
constexpr std::int64_t ns = 1'000'000'000;

// A line and the stamp expected in it. begin and size are the stamp's byte range in the line,
// without a priority or bracket before it.
struct ReadCase {
    std::string_view line;
    std::size_t begin;
    std::size_t size;
    // The instant is in UTC, so a stamp's offset is taken away: 03:04:05+02:00 is stamp_s - 7200,
    // and 03:04:05-0130 is stamp_s + 5400.
    WideNs instant_ns;
    // Empty when the text names no offset, which differs from the 0 that "Z" and epoch counts
    // give.
    std::optional<std::int32_t> offset_s;
    StampForm form;
};

// The unit of an epoch count follows from its digits before the point: 10 are seconds, 13
// milliseconds, 16 microseconds and 19 nanoseconds. A fraction then belongs to that unit, so
// 1704164645123.5 ends in 123'500'000 ns. Fraction digits after the ninth don't reach the instant.
const ReadCase read_cases[] = {
    {"2024-01-02T03:04:05Z started", 0, 20, stamp_s* ns, 0, StampForm::Iso},
    {"2024-01-02T03:04:05.123Z x", 0, 24, stamp_s* ns + 123'000'000, 0, StampForm::Iso},
    {"2024-01-02 03:04:05.123456 x", 0, 26, stamp_s* ns + 123'456'000, std::nullopt,
     StampForm::Iso},
    {"2024-01-02T03:04:05.123456789+02:00 x", 0, 35, (stamp_s - 7200) * ns + 123'456'789, 7200,
     StampForm::Iso},
    {"2024-01-02T03:04:05,5-0130 x", 0, 26, (stamp_s + 5400) * ns + 500'000'000, -5400,
     StampForm::Iso},
    {"2024-01-02t03:04:05+0100", 0, 24, (stamp_s - 3600) * ns, 3600, StampForm::Iso},
    {"2024-01-02T03:04:05+01 x", 0, 22, (stamp_s - 3600) * ns, 3600, StampForm::Iso},
    {"2024-01-02T03:04:05-23:59 x", 0, 25, (stamp_s + 86340) * ns, -86340, StampForm::Iso},
    {"2024-01-02T03:04:05.1234567891234Z", 0, 34, stamp_s* ns + 123'456'789, 0, StampForm::Iso},
    {"2024-02-29 12:00:00 leap day", 0, 19, 1709208000 * ns, std::nullopt, StampForm::Iso},
    {"1969-12-31T23:59:59Z before 1970", 0, 20, -ns, 0, StampForm::Iso},
    {"<34>1 2024-01-02T03:04:05Z host app - - x", 6, 20, stamp_s* ns, 0, StampForm::Iso},
    {"Jan  2 03:04:05 host su: x", 0, 15, stamp_s* ns, std::nullopt, StampForm::Syslog},
    {"Jan 02 03:04:05 host", 0, 15, stamp_s* ns, std::nullopt, StampForm::Syslog},
    {"Jan 2 03:04:05 host", 0, 14, stamp_s* ns, std::nullopt, StampForm::Syslog},
    {"<13>Jan  2 03:04:05 host", 4, 15, stamp_s* ns, std::nullopt, StampForm::Syslog},
    {"127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200", 19, 26,
     971211336 * ns, -25200, StampForm::CommonLog},
    {"1704164645 event", 0, 10, stamp_s* ns, 0, StampForm::Epoch},
    {"1704164645.25 event", 0, 13, stamp_s* ns + 250'000'000, 0, StampForm::Epoch},
    {"1704164645123 event", 0, 13, stamp_s* ns + 123'000'000, 0, StampForm::Epoch},
    {"1704164645123.5", 0, 15, stamp_s* ns + 123'500'000, 0, StampForm::Epoch},
    {"1704164645123456 x", 0, 16, stamp_s* ns + 123'456'000, 0, StampForm::Epoch},
    {"1704164645123456.789 x", 0, 20, stamp_s* ns + 123'456'789, 0, StampForm::Epoch},
    {"1704164645123456789,x", 0, 19, stamp_s* ns + 123'456'789, 0, StampForm::Epoch},
    // Past 2262, where 64-bit nanoseconds end, to the last moment four digits of year hold.
    {"2262-04-12T00:00:00Z x", 0, 20, WideNs{9223372800} * ns, 0, StampForm::Iso},
    {"9999-12-31T23:59:59.999999999Z x", 0, 30, WideNs{253402300799} * ns + 999'999'999, 0,
     StampForm::Iso},
    {"0000-01-01 00:00:00 x", 0, 19, WideNs{-62167219200} * ns, std::nullopt, StampForm::Iso},
    {"- - [31/Dec/9999:23:59:59 +0100]", 5, 26, WideNs{253402300799 - 3600} * ns, 3600,
     StampForm::CommonLog},
    {"9999999999999999999 x", 0, 19, WideNs{9'999'999'999'999'999'999U}, 0, StampForm::Epoch},
    {"9999999999.999999999 x", 0, 20, WideNs{9'999'999'999'999'999'999U}, 0, StampForm::Epoch},
};

TEST(StampReader, ReadsEachAutoForm) {
    for (const auto& c : read_cases) {
        // A fresh reader per row, because the first stamp fixes the form and the next row's form
        // would then not be found.
        StampReader reader(march_2024_s);
        const auto got = reader.read(c.line);
        // The first test is for an error, the second for a line without a stamp; both must pass
        // before the double dereference below.
        ASSERT_TRUE(got && *got) << c.line;
        const Stamp& s = **got;
        EXPECT_EQ(s.begin, c.begin) << c.line;
        EXPECT_EQ(s.size, c.size) << c.line;
        EXPECT_EQ(s.instant_ns(), c.instant_ns) << c.line;
        EXPECT_EQ(s.offset_s, c.offset_s) << c.line;
        EXPECT_EQ(s.layout.form, c.form) << c.line;
    }
}

TEST(StampReader, WritingAStampsOwnTimeGivesItsTextBack) {
    for (const auto& c : read_cases) {
        StampReader reader(march_2024_s);
        // Dereferenced without a check, so a row that can't be read has to be caught by
        // ReadsEachAutoForm.
        const Stamp s = **reader.read(c.line);
        // An instant holds nanoseconds, so digits beyond the ninth are lost on reading and the
        // text can't come back as it was.
        if (s.layout.fraction_digits > 9)
            continue;
        std::string text;
        // write() takes the reading of the stamp's own clock along with the offset, not the UTC
        // instant. A stamp that names no offset is written with 0.
        EXPECT_TRUE(reader.write(s, s.wall_ns, s.offset_s.value_or(0), text));
        // The exact text has to return, including how the day is padded: "Jan  2", "Jan 02" and
        // "Jan 2" stay three different layouts.
        EXPECT_EQ(text, c.line.substr(s.begin, s.size));
    }
}

// Near misses of the forms above. A stamp must open the line, save for a short priority or a
// common log bracket, and must not run on into more digits or letters. Dates have to exist in the
// calendar, offsets stay below 24 hours with minutes below 60, and an epoch count of 9, 11 or 20
// digits fits no unit.
constexpr std::string_view stampless_lines[] = {
    "",
    "plain text",
    "  2024-01-02T03:04:05Z indented",
    "hello 2024-01-02T03:04:05Z",
    "2024-13-02T03:04:05Z month 13",
    "2024-02-30 03:04:05 no such day",
    "2023-02-29 03:04:05 not a leap year",
    "2024-01-02T24:00:00Z",
    "2024-01-02T03:04:056",
    "2024-01-02",
    "2024-01-02T03:04Z",
    "2024-01-02_03:04:05",
    "2024-01-02T03:04:05+25:00 offset past a day",
    "2024-01-02T03:04:05.5-24:00",
    "2024-01-02T03:04:05+2400",
    "2024-01-02T03:04:05+05:75 minutes past an hour",
    "2024-01-02T03:04:05+0575",
    "2024-01-02T03:04:05+05:",
    "[10/Oct/2000:13:55:36 +2500] offset past a day",
    "Foo  2 03:04:05",
    "Jan 32 03:04:05",
    "Apr 31 03:04:05",
    "jan  2 03:04:05",
    "Jan  2 3:04:05",
    "170416464 nine digits",
    "17041646451 eleven digits",
    "1704164645abc",
    "99999999999999999999 twenty digits",
    "[10/Oct/2000:13:55:36] no zone",
    "[10/Oct/2000:13:55:36 -07:00] colon",
    "<3456>Jan  2 03:04:05 priority too long",
    "<>Jan  2 03:04:05",
};

TEST(StampReader, LinesWithoutAStamp) {
    for (const auto line : stampless_lines) {
        StampReader reader(march_2024_s);
        const auto got = reader.read(line);
        // A line without a stamp is a normal result with an empty optional, not an error.
        ASSERT_TRUE(got) << line;
        EXPECT_FALSE(*got) << line;
    }
}

TEST(StampReader, TheFirstStampFixesTheForm) {
    StampReader reader(march_2024_s);
    ASSERT_TRUE(*reader.read("1704164645 first"));
    EXPECT_FALSE(*reader.read("2024-01-02T03:04:05Z"));
    // The unit is part of the fixed form: after a count of 10 digits, one of 13 is no longer taken
    // for a stamp.
    EXPECT_FALSE(*reader.read("1704164645123 another unit"));
    EXPECT_TRUE(*reader.read("1704164646 same unit"));
}

// The instants, in seconds, of year-less stamps read one after the other at `now_s`.
std::vector<std::int64_t> syslog_seconds(std::int64_t now_s, std::vector<std::string> lines) {
    // One reader takes the lines in order, because the year given to a stamp depends on the one
    // before it.
    StampReader reader(now_s);
    std::vector<std::int64_t> seconds;
    for (const auto& line : lines) {
        const auto got = reader.read(line);
        // A line that gives no stamp yields -1, so the result keeps one entry per line.
        seconds.push_back(got && *got ? (*got)->instant_ns() / ns : -1);
    }
    return seconds;
}

TEST(StampReader, SyslogYearCrossesNewYear) {
    constexpr std::int64_t new_year_s = 1704067200; // 2024-01-01T00:00:00Z
    // Read 30 seconds into 2024, "Dec 31" would lie in the future and so belongs to 2023. The
    // January lines that follow move on to 2024 instead of falling back a year.
    EXPECT_EQ(
        syslog_seconds(new_year_s + 30, {"Dec 31 23:59:58 a", "Dec 31 23:59:59 b",
                                         "Jan  1 00:00:00 c", "Jan  1 00:00:01 d"}),
        (std::vector<std::int64_t>{new_year_s - 2, new_year_s - 1, new_year_s, new_year_s + 1}));
    // Back across New Year is a stamp that goes back, not one a year on.
    EXPECT_EQ(syslog_seconds(new_year_s + 5 * 86400, {"Jan  1 00:00:01 a", "Dec 31 23:59:59 b"}),
              (std::vector<std::int64_t>{new_year_s + 1, new_year_s - 1}));
    // A date after today is last year's.
    EXPECT_EQ(syslog_seconds(march_2024_s, {"Dec 31 23:59:59 a"}),
              (std::vector<std::int64_t>{new_year_s - 1}));
    // "Feb 29" is a valid date here because the year chosen, 2024, is a leap year; the line after
    // it is one day, 86400 seconds, earlier.
    EXPECT_EQ(syslog_seconds(march_2024_s, {"Feb 29 12:00:00 a", "Feb 28 12:00:00 b"}),
              (std::vector<std::int64_t>{1709208000, 1709208000 - 86400}));
}

// A regex and format, a line, and what reading it must give; instant_ns doubles as the marker for
// the two outcomes without a stamp.
struct CustomCase {
    const char* regex;
    const char* format;
    std::string_view line;
    // -1 for a line the regex finds nothing in, -2 for a stamp the format doesn't read.
    std::int64_t instant_ns;
    // Stays empty for formats without a zone. "%s" gives 0, as a count from the epoch is in UTC.
    std::optional<std::int32_t> offset_s = std::nullopt;
};

// Fields the format leaves out are filled in: without seconds the time is at :00, hence stamp_s -
// 5, and "%d%%" alone reads "05%" as 5 January of the current year, 1704412800. The format has to
// use up the whole group, so the trailing " x" that ".*" takes in makes a mismatch.
const CustomCase custom_cases[] = {
    {"^(Start|End)-Date: (?<ts>.*)$", "%Y-%m-%d  %H:%M:%S", "Start-Date: 2024-01-02  03:04:05",
     stamp_s* ns},
    {"^(Start|End)-Date: (?<ts>.*)$", "%Y-%m-%d  %H:%M:%S", "Commandline: apt-get install x", -1},
    {"^(Start|End)-Date: (?<ts>.*)$", "%Y-%m-%d  %H:%M:%S", "End-Date: 2024/01/02  03:04:05", -2},
    {"^(Start|End)-Date: (?<ts>.*)$", "%Y-%m-%d  %H:%M:%S", "End-Date: 2024-01-02  03:04:05 x", -2},
    {"ts=(?<ts>\\S+)", "%FT%T.%f%z", "level=info ts=2024-01-02T03:04:05.5+01:00 msg=x",
     (stamp_s - 3600) * ns + 500'000'000, 3600},
    {"^\\[(?<ts>[^\\]]+)\\]", "%a %b %e %T %Y", "[Tue Jan  2 03:04:05 2024] kernel: x",
     stamp_s* ns},
    {"^(?<ts>\\d+)", "%s", "1704164645 x", stamp_s* ns, 0},
    {"^(?<ts>\\d{2}/\\d{2}/\\d{2} \\d{2}:\\d{2})", "%d/%m/%y %H:%M", "02/01/24 03:04 x",
     (stamp_s - 5) * ns},
    {"^(?<ts>\\w+ \\d+ [\\d:]+)", "%B %d %T", "January 02 03:04:05 x", stamp_s* ns},
    {"(?<ts>\\d+%)", "%d%%", "05% done", 1704412800 * ns},
    {"^(?<ts>\\S+)", "%FT%T%z", "2024-01-02T03:04:05+25:00 x", -2},
    {"^(?<ts>\\S+)", "%FT%T%z", "2024-01-02T03:04:05+05:75 x", -2},
};

TEST(StampReader, ReadsARegexsStampByItsFormat) {
    for (const auto& c : custom_cases) {
        auto reader = StampReader::of(TimeFrom{c.regex, c.format}, march_2024_s);
        ASSERT_TRUE(reader) << c.regex;
        const auto got = reader->read(c.line);
        // Once the regex has matched, text the format can't read is an error. The built-in forms
        // differ here: they treat unreadable text as a line without a stamp.
        if (c.instant_ns == -2) {
            ASSERT_FALSE(got) << c.line;
            EXPECT_EQ(got.error(), StampErrc::format_mismatch);
            continue;
        }
        ASSERT_TRUE(got) << c.line;
        if (c.instant_ns == -1) {
            EXPECT_FALSE(*got) << c.line;
            continue;
        }
        ASSERT_TRUE(*got) << c.line;
        EXPECT_EQ((*got)->instant_ns(), c.instant_ns) << c.line;
        EXPECT_EQ((*got)->offset_s, c.offset_s) << c.line;
        std::string text;
        // Writing with the format must give the group's text back, weekday and full month names
        // included.
        EXPECT_TRUE(reader->write(**got, (*got)->wall_ns, (*got)->offset_s.value_or(0), text));
        EXPECT_EQ(text, c.line.substr((*got)->begin, (*got)->size)) << c.line;
    }
}

struct BadTimeFrom {
    const char* regex;
    const char* format;
    StampErrc error;
};

// In "[(?<ts>x)]" the group is just characters of a set, and in "\\(?<ts>x\\)" the parenthesis is
// escaped, so both compile but have no group named ts. "(?P<ts>" is refused as a regex. A format
// fails on an unknown letter such as %q or on a lone % at its end.
const BadTimeFrom bad_time_from[] = {
    {"(?<ts>[", "%s", StampErrc::regex_invalid},
    {"(?<ts>.*", "%s", StampErrc::regex_invalid},
    {"(?P<ts>\\d+)", "%s", StampErrc::regex_invalid},
    {"^(\\d+) ", "%s", StampErrc::regex_without_ts},
    {"^(?<time>\\d+) ", "%s", StampErrc::regex_without_ts},
    {"[(?<ts>x)]", "%s", StampErrc::regex_without_ts},
    {"\\(?<ts>x\\)", "%s", StampErrc::regex_without_ts},
    {"(?<ts>\\d+)", "%Y-%q", StampErrc::format_invalid},
    {"(?<ts>\\d+)", "%Y %", StampErrc::format_invalid},
};

TEST(StampReader, RefusesARegexOrFormatThatCantWork) {
    for (const auto& c : bad_time_from) {
        // The regex and the format are checked when the reader is made, before there is a line to
        // read.
        const auto reader = StampReader::of(TimeFrom{c.regex, c.format});
        ASSERT_FALSE(reader) << c.regex << " " << c.format;
        EXPECT_EQ(reader.error(), c.error) << c.regex << " " << c.format;
    }
    EXPECT_EQ(make_error_code(StampErrc::regex_without_ts).message(),
              "the regex has no (?<ts>...) group");
}

TEST(StampReader, TheStampIsTheGroupNamedTs) {
    // ts is often not the first group: in "(a)(?<ts>\\d+)" it is the second. Sets, escaped
    // parentheses and lookarounds must not be mistaken for capturing groups. In the last row the
    // name occurs twice, and the stamp comes from the branch that matched.
    struct Case {
        const char* regex;
        std::string_view line;
        std::size_t begin;
    };
    // The stamp is 1704164645 wherever it lies, so only the group's place tells them apart.
    constexpr Case cases[] = {
        {"(a)(?<ts>\\d+)", "a1704164645", 1},
        {"(?:x)(?<ts>\\d+)", "x1704164645", 1},
        {"\\((?<ts>\\d+)", "(1704164645", 1},
        {"(?'ts'\\d+)", "1704164645", 0},
        {"(?<x>a)(?<ts>\\d+)", "a1704164645", 1},
        {"[(](?<ts>\\d+)", "(1704164645", 1},
        {"(?=a)a(?<ts>\\d+)", "a1704164645", 1},
        {"(?<=ab)(?<ts>\\d+)", "ab1704164645", 2},
        {"(?<ts>\\d+)b|c(?<ts>\\d+)", "c1704164645", 1},
    };
    for (const auto& c : cases) {
        auto reader = StampReader::of(TimeFrom{c.regex, "%s"}, march_2024_s);
        ASSERT_TRUE(reader) << c.regex;
        const auto got = reader->read(c.line);
        ASSERT_TRUE(got && *got) << c.regex;
        EXPECT_EQ((*got)->begin, c.begin) << c.regex;
        EXPECT_EQ((*got)->instant_ns(), stamp_s * ns) << c.regex;
    }
}

TEST(StampReader, ARegexPastTheComplexityLimitEndsTheLine) {
    // The nested repeats can split a run of a's in a huge number of ways, and with no "b" at the
    // end they all fail, so matching has to stop at a limit.
    auto reader = StampReader::of(TimeFrom{"^(?<ts>(a+)+)b$", "%s"});
    ASSERT_TRUE(reader);
    const auto got = reader->read(std::string(4000, 'a'));
    // Reaching the limit is reported as an error, so it can't be confused with a line in which the
    // regex finds nothing.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), StampErrc::regex_too_complex);
    // The regex stays available as it was given, even after such a failure.
    EXPECT_EQ(reader->regex_text(), "^(?<ts>(a+)+)b$");
}

} // namespace
} // namespace pacely
