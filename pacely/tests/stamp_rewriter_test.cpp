/*
 * Checks that StampRewriter moves the stamps of log lines to a new time while keeping the text
 * form they had. parse_time_rewrite turns the user's text into a start time or "now", a
 * StampReader finds the stamp, and rewrite() returns the line with the stamp replaced. The first
 * stamp a rewriter sees lands on the start, and later ones keep their distance from it divided by
 * the speed. Reader and rewriter both carry state from line to line, so separate cases use
 * separate ones.
 */
#include "stamps/stamp_rewriter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "stamps/stamp_reader.hpp"

namespace pacely {
namespace {

// 2024-03-01T00:00:00Z: a January stamp read then is this year's, a December one last year's.
constexpr std::int64_t march_2024_s = 1709251200;
constexpr std::int64_t stamp_s = 1704164645; // 2024-01-02T03:04:05Z
constexpr std::int64_t ns = 1'000'000'000;

// A line and the same line after its stamp, here the first its rewriter sees, was moved to the
// start.
struct RewriteCase {
    std::string_view line;
    std::string_view rewritten;
};

// Each first stamp becomes 2030-06-07T08:09:10.987654321Z, written in its own form.
const RewriteCase rewrite_cases[] = {
    {"2024-01-02T03:04:05Z a", "2030-06-07T08:09:10Z a"},
    {"2024-01-02T03:04:05.123Z a", "2030-06-07T08:09:10.987Z a"},
    {"2024-01-02 03:04:05.123456 a", "2030-06-07 08:09:10.987654 a"},
    {"2024-01-02T03:04:05.123456789+02:00 a", "2030-06-07T10:09:10.987654321+02:00 a"},
    {"2024-01-02T03:04:05,5-0130 a", "2030-06-07T06:39:10,9-0130 a"},
    {"2024-01-02T03:04:05+01 a", "2030-06-07T09:09:10+01 a"},
    {"2024-01-02T03:04:05.1234567891234Z", "2030-06-07T08:09:10.9876543210000Z"},
    {"<34>1 2024-01-02T03:04:05Z host", "<34>1 2030-06-07T08:09:10Z host"},
    {"Jan  2 03:04:05 host", "Jun  7 08:09:10 host"},
    {"Jan 02 03:04:05 host", "Jun 07 08:09:10 host"},
    {"Jan 2 03:04:05 host", "Jun 7 08:09:10 host"},
    {"1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /\"",
     "1.2.3.4 - - [07/Jun/2030:01:09:10 -0700] \"GET /\""},
    {"1704164645 e", "1907050150 e"},
    {"1704164645.25 e", "1907050150.98 e"},
    {"1704164645123 e", "1907050150987 e"},
    {"1704164645123456.5 e", "1907050150987654.3 e"},
    {"1704164645123456789 e", "1907050150987654321 e"},
};

TEST(StampRewriter, KeepsFormPrecisionOffsetAndWidth) {
    const auto start = parse_time_rewrite("2030-06-07T08:09:10.987654321Z");
    ASSERT_TRUE(start);
    for (const auto& c : rewrite_cases) {
        StampReader reader(march_2024_s);
        // New for each row, so that the row's stamp is a first one and lands exactly on the start;
        // at speed 1.0 nothing is scaled.
        StampRewriter rewriter(*start, 1.0);
        const auto stamp = reader.read(c.line);
        ASSERT_TRUE(stamp && *stamp) << c.line;
        // A stamp with an offset keeps it and shows the start on that clock: 08:09:10Z becomes
        // 01:09:10 -0700. Fractions are cut to the digits the stamp had, not rounded: .987 in two
        // digits is .98. Digits beyond nanoseconds are written as zeros.
        EXPECT_EQ(rewriter.rewrite(c.line, **stamp, reader), c.rewritten);
    }
}

TEST(StampRewriter, LaterStampsKeepTheirOffsetsDividedBySpeed) {
    const auto start = parse_time_rewrite("2030-01-01T00:00:00+05:30");
    StampReader reader(march_2024_s);
    // At speed 2.0 the second stamp, 2.5 s after the first, lands 1.25 s after the start. The
    // third goes back in time and still lands at 0.5 s, because distances are measured from the
    // first stamp and not from the previous one.
    StampRewriter rewriter(*start, 2.0);
    std::vector<std::string> got;
    for (const std::string_view line :
         {"2024-01-02 03:04:05.000 a", "2024-01-02 03:04:07.500 b", "2024-01-02 03:04:06.000 c"})
        got.emplace_back(*rewriter.rewrite(line, **reader.read(line), reader));
    // Stamps without an offset are written on the start's clock.
    EXPECT_EQ(got,
              (std::vector<std::string>{"2030-01-01 00:00:00.000 a", "2030-01-01 00:00:01.250 b",
                                        "2030-01-01 00:00:00.500 c"}));
}

TEST(StampRewriter, WritesPast2262AndRefusesPast9999) {
    // Two lines for one rewriter: the first fixes the anchor, the second is the one compared.
    struct Case {
        std::string_view start;
        std::string_view first;
        std::string_view second;
        // None where the second stamp's new year is past what its form writes.
        std::optional<std::string_view> rewritten;
    };
    // One second after 9999-12-31T23:59:59Z is the year 10000, which ISO and common log stamps
    // can't write, while half a second still fits. A second before the year 0 is refused in the
    // same way.
    constexpr Case cases[] = {
        // Half a year from the last day of 2261 crosses where 64-bit nanoseconds end.
        {"2261-12-31T00:00:00Z", "2024-01-01T00:00:00Z a", "2024-07-01T00:00:00Z b",
         "2262-07-01T00:00:00Z b"},
        {"2262-12-31T00:00:00Z", "1704164645123456789 a", "1704164646123456789 b",
         "9246096001000000000 b"},
        {"2300-01-01T00:00:00+05:30", "2024-01-02 03:04:05 a", "2024-01-02 03:04:06 b",
         "2300-01-01 00:00:01 b"},
        {"9999-12-31T23:59:59Z", "2024-01-02T03:04:05Z a", "2024-01-02T03:04:05.5Z b",
         "9999-12-31T23:59:59.5Z b"},
        {"9999-12-31T23:59:59Z", "2024-01-02T03:04:05Z a", "2024-01-02T03:04:06Z b", std::nullopt},
        {"9999-12-31T23:59:59Z", "[02/Jan/2024:03:04:05 +0000]", "[02/Jan/2024:03:04:06 +0000]",
         std::nullopt},
        // A syslog stamp writes no year, and an epoch count takes another digit.
        {"9999-12-31T23:59:59Z", "Jan  2 03:04:05 a", "Jan  2 03:04:06 b", "Jan  1 00:00:00 b"},
        {"9999-12-31T23:59:59Z", "1704164645 a", "1704164646 b", "253402300800 b"},
        {"9999-12-31T23:59:59Z", "1704164645123456789 a", "1704164646123456789 b",
         "253402300800000000000 b"},
        {"0000-01-01T00:00:00Z", "2024-01-02T03:04:06Z a", "2024-01-02T03:04:05Z b", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto start = parse_time_rewrite(c.start);
        ASSERT_TRUE(start) << c.start;
        StampReader reader(march_2024_s);
        StampRewriter rewriter(*start, 1.0);
        // This call has to come first, as it ties the first stamp to the start; the result of the
        // second depends on it.
        ASSERT_TRUE(rewriter.rewrite(c.first, **reader.read(c.first), reader)) << c.first;
        const auto second = reader.read(c.second);
        ASSERT_TRUE(second && *second) << c.second;
        const auto got = rewriter.rewrite(c.second, **second, reader);
        // Checks that both have a value or neither does, before the value itself is compared.
        ASSERT_EQ(got.has_value(), c.rewritten.has_value()) << c.start << " " << c.second;
        if (got) {
            EXPECT_EQ(*got, *c.rewritten) << c.start;
        }
    }
}

// Stands in for the system clock; the quarter second shows how fractions are written, as ".2" in
// one digit and 250 in milliseconds.
std::int64_t fixed_now() noexcept {
    return stamp_s * ns + 250'000'000;
}

// Stands in for the local zone with the same offset at whatever instant is asked for.
std::int32_t one_hour_east(std::int64_t) {
    return 3600;
}

TEST(StampRewriter, NowWritesTheTimeOfWritingOnTheLocalClock) {
    struct Case {
        std::string_view line;
        std::string_view rewritten;
    };
    constexpr Case cases[] = {
        {"2020-05-05 10:00:00 a", "2024-01-02 04:04:05 a"},
        {"2020-05-05T10:00:00.0Z a", "2024-01-02T03:04:05.2Z a"},
        {"2020-05-05T10:00:00-02:00 a", "2024-01-02T01:04:05-02:00 a"},
        {"May  5 10:00:00 a", "Jan  2 04:04:05 a"},
        {"1588672800000 a", "1704164645250 a"},
    };
    for (const auto& c : cases) {
        StampReader reader(march_2024_s);
        // A default TimeRewrite has no start and so means "now": the stamp takes the time of
        // writing. A stamp without an offset is written on the local clock, 03:04:05Z as 04:04:05,
        // while one with an offset keeps its own, 01:04:05-02:00.
        StampRewriter rewriter(TimeRewrite{}, 3.0, fixed_now, one_hour_east);
        EXPECT_EQ(rewriter.rewrite(c.line, **reader.read(c.line), reader), c.rewritten);
    }
}

TEST(TimeRewrite, NowOrAnRfc3339TimeWithItsOffset) {
    EXPECT_TRUE(parse_time_rewrite("now"));
    // "now" is a valid result whose start is empty, unlike a text that can't be parsed, which
    // gives no result.
    EXPECT_FALSE(parse_time_rewrite("now")->start);
    const auto start = parse_time_rewrite("2024-01-02T03:04:05.5-01:00");
    ASSERT_TRUE(start && start->start);
    // The offset is taken away to reach UTC: 03:04:05.5-01:00 is an hour later there, stamp_s +
    // 3600.
    EXPECT_EQ(start->start->instant_ns, (stamp_s + 3600) * ns + 500'000'000);
    EXPECT_EQ(start->start->offset_s, -3600);
    // The latest start that can be written: its offset puts the UTC instant 86340 s past the end
    // of 9999, so it needs WideNs.
    const auto far = parse_time_rewrite("9999-12-31T23:59:59.999999999-23:59");
    ASSERT_TRUE(far && far->start);
    EXPECT_EQ(far->start->instant_ns, (WideNs{253402300799} + 86340) * ns + 999'999'999);
    // The offset is required, "now" must be in lower case, and a trailing space or a year of five
    // digits is refused.
    for (const std::string_view bad :
         {"", "Now", "2024-01-02T03:04:05", "2024-01-02T03:04:05Z ", "2024-01-02",
          "2024-01-02T03:04:05+25:00", "2024-01-02T03:04:05-24:00", "10000-01-01T00:00:00Z",
          "tomorrow"})
        EXPECT_FALSE(parse_time_rewrite(bad)) << bad;
}

} // namespace
} // namespace pacely
