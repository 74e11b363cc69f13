#include "output/line_stamp.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "check/stamp_scan.hpp"

namespace pacely {
namespace {

class Collect final : public LineSink {
public:
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        lines.push_back(std::string(prefix) + std::string(text));
        return {};
    }
    boost::system::error_code write_chunk(std::string_view bytes) override {
        lines.emplace_back(bytes);
        return {};
    }
    std::string_view name() const noexcept override { return "collected"; }
    std::vector<std::string> lines;
};

std::int64_t fixed_now() noexcept {
    return 1700000000123456789;
}

struct StampCase {
    StampStyle style;
    std::string_view line;
    std::string_view stamped;
};

const StampCase stamp_cases[] = {
    {StampStyle::Suffix, "GET /", "GET / pacely=web-1:0:1700000000123456789"},
    {StampStyle::Suffix, "", " pacely=web-1:0:1700000000123456789"},
    {StampStyle::Json, "{\"a\":1}",
     "{\"a\":1, \"pacely\": {\"p\": \"web-1\", \"s\": 0, \"t\": 1700000000123456789}}"},
    {StampStyle::Json, " { } ",
     " { \"pacely\": {\"p\": \"web-1\", \"s\": 0, \"t\": 1700000000123456789}} "},
    {StampStyle::Json, "{\"a\":{\"b\":[1,\"}\"]}}",
     "{\"a\":{\"b\":[1,\"}\"]}, \"pacely\": {\"p\": \"web-1\", \"s\": 0, \"t\": "
     "1700000000123456789}}"},
};

TEST(StampingSink, WritesEachFormThatTheCheckReadsBack) {
    for (const auto& c : stamp_cases) {
        Collect inner;
        StampTally tally{"web-1", 0, std::nullopt};
        StampingSink sink(inner, c.style, tally, fixed_now);
        ASSERT_FALSE(sink.write_line({}, c.line));
        ASSERT_EQ(inner.lines.size(), 1U);
        EXPECT_EQ(inner.lines[0], c.stamped);
        const ScannedLine read = scan_line(inner.lines[0]);
        EXPECT_EQ(read.kind, ScanKind::Found) << c.stamped;
        EXPECT_EQ(read.stamp.producer, "web-1");
        EXPECT_EQ(read.stamp.time_ns, fixed_now());
    }
}

TEST(StampingSink, NumbersLinesFromZeroAndCountsThem) {
    Collect inner;
    StampTally tally{"p", 0, std::nullopt};
    StampingSink sink(inner, StampStyle::Suffix, tally, fixed_now);
    EXPECT_FALSE(tally.last_sequence);
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(sink.write_line({}, "x"));
    // pacely's own notices carry no stamp and take no number.
    ASSERT_FALSE(sink.write_line("note: ", "x"));
    EXPECT_EQ(inner.lines[2], "x pacely=p:2:1700000000123456789");
    EXPECT_EQ(inner.lines[3], "note: x");
    EXPECT_EQ(inner.lines.size(), 4U);
    EXPECT_EQ(tally.lines, 3U);
    EXPECT_EQ(tally.last_sequence, 2U);
}

TEST(StampingSink, RefusesAJsonStampOnWhatIsNotOneObject) {
    for (const std::string_view line : {"[1]", "plain", "{\"a\":1} {\"b\":2}", "{\"a\":", ""}) {
        Collect inner;
        StampTally tally{"p", 0, std::nullopt};
        StampingSink sink(inner, StampStyle::Json, tally, fixed_now);
        EXPECT_EQ(sink.write_line({}, line), LineStampErrc::not_object) << line;
        EXPECT_TRUE(inner.lines.empty());
        EXPECT_EQ(tally.lines, 0U);
    }
}

// Times across the edges of a second, a small one and one before 1970.
std::int64_t clock_value = 0;
std::int64_t set_clock() noexcept {
    return clock_value;
}

TEST(StampingSink, WritesEveryTimeAsItsDigits) {
    for (const std::int64_t t :
         {std::int64_t{1700000000000000000}, std::int64_t{1700000000000000009},
          std::int64_t{1700000000999999999}, std::int64_t{1700000001000000000},
          std::int64_t{1700000001000123000}, std::int64_t{5}, std::int64_t{0},
          std::int64_t{-1500000000}, std::int64_t{999999999}, std::int64_t{1000000000}}) {
        Collect inner;
        StampTally tally{"p", 0, std::nullopt};
        StampingSink sink(inner, StampStyle::Suffix, tally, set_clock);
        // The second time in each pair reuses the seconds the first wrote.
        for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1}}) {
            clock_value = t + offset;
            ASSERT_FALSE(sink.write_line({}, "x"));
            const ScannedLine read = scan_line(inner.lines.back());
            if (clock_value < 0) {
                EXPECT_EQ(read.kind, ScanKind::Damaged) << inner.lines.back();
                continue;
            }
            EXPECT_EQ(inner.lines.back(),
                      "x pacely=p:" + std::to_string(offset) + ":" + std::to_string(clock_value));
        }
    }
}

TEST(ProducerId, DefaultsAndChecks) {
    EXPECT_EQ(default_producer("build.example.org", 42), "build-example-org-42");
    EXPECT_EQ(default_producer("", 7), "host-7");
    EXPECT_EQ(producer_id("web", std::nullopt), "web");
    EXPECT_EQ(producer_id("web", 3), "web/3");
    EXPECT_TRUE(valid_producer("Web_1-a"));
    EXPECT_FALSE(valid_producer(""));
    EXPECT_FALSE(valid_producer("a/1"));
    EXPECT_FALSE(valid_producer("a b"));
}

} // namespace
} // namespace pacely
