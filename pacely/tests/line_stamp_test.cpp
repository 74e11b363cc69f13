/*
 * Puts a stamp with producer, sequence number and time on lines passing through a sink, then reads
 * it back with the scanner that checks such stamps. Inner sinks collect or refuse the lines, and
 * the clock is a plain function that a test can hold still, set or let tick. The tally lives
 * outside the stamping sink and is updated by it, so tests see which lines took a number.
 * Batching, refused lines and blocks are tested for their effect on numbers and times.
 */
#include "output/line_stamp.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "check/stamp_scan.hpp"

namespace pacely {
namespace {

// A chunk takes one place in `lines` just as a line does, so it shifts the index of what follows.
// Blocks arrive line by line through the base class.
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

// A JSON stamp goes in before the brace that closes the outer object, with a comma only if the
// object has members already. The last row has a brace inside a string and a nested object, and
// neither may be taken for that closing brace. Spaces around the object stay.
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
        // The written text is also scanned, so writer and scanner cannot drift apart in a way the
        // fixed strings would hide.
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
    // Number 0 is a real sequence number, so an empty optional is what tells that no line was
    // stamped yet.
    EXPECT_FALSE(tally.last_sequence);
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(sink.write_line({}, "x"));
    // pacely's own notices carry no stamp and take no number.
    ASSERT_FALSE(sink.write_line("note: ", "x"));
    EXPECT_EQ(inner.lines[2], "x pacely=p:2:1700000000123456789");
    EXPECT_EQ(inner.lines[3], "note: x");
    EXPECT_EQ(inner.lines.size(), 4U);
    // Four lines went out but three were stamped, and the last of those has number 2.
    EXPECT_EQ(tally.lines, 3U);
    EXPECT_EQ(tally.last_sequence, 2U);
}

TEST(StampingSink, RefusesAJsonStampOnWhatIsNotOneObject) {
    for (const std::string_view line : {"[1]", "plain", "{\"a\":1} {\"b\":2}", "{\"a\":", ""}) {
        Collect inner;
        StampTally tally{"p", 0, std::nullopt};
        StampingSink sink(inner, StampStyle::Json, tally, fixed_now);
        EXPECT_EQ(sink.write_line({}, line), LineStampErrc::not_object) << line;
        // The line is refused before anything reaches the inner sink, and it uses up no number.
        EXPECT_TRUE(inner.lines.empty());
        EXPECT_EQ(tally.lines, 0U);
    }
}

// Times across the edges of a second, a small one and one before 1970.
std::int64_t clock_value = 0;
// The clock function has no parameters, so the test hands it the time through a global.
std::int64_t set_clock() noexcept {
    return clock_value;
}

TEST(StampingSink, WritesEveryTimeAsItsDigits) {
    for (const std::int64_t t :
         {std::int64_t{1700000000000000000}, std::int64_t{1700000000000000009},
          std::int64_t{1700000000999999999}, std::int64_t{1700000001000000000},
          std::int64_t{1700000001000123000}, std::int64_t{5}, std::int64_t{0},
          std::int64_t{-1500000000}, std::int64_t{999999999}, std::int64_t{1000000000}}) {
        // Each time gets its own sink, because the list also goes down and one sink does not let
        // its times go back.
        Collect inner;
        StampTally tally{"p", 0, std::nullopt};
        // Without a batching argument the clock is read for each line; otherwise the second line
        // would repeat the first time.
        StampingSink sink(inner, StampStyle::Suffix, tally, set_clock);
        // The second time in each pair reuses the seconds the first wrote.
        for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1}}) {
            // For 1700000000999999999 the added 1 carries into the next second, so the digits kept
            // from the first line must not be used again.
            clock_value = t + offset;
            ASSERT_FALSE(sink.write_line({}, "x"));
            const ScannedLine read = scan_line(inner.lines.back());
            // A time before 1970 is still written, but the scanner does not accept its minus sign
            // as part of a stamp.
            if (clock_value < 0) {
                EXPECT_EQ(read.kind, ScanKind::Damaged) << inner.lines.back();
                continue;
            }
            // The offset doubles as the sequence number. The zeros in the middle of
            // 1700000000000000009 must be kept, while the time 5 is written as that one digit.
            EXPECT_EQ(inner.lines.back(),
                      "x pacely=p:" + std::to_string(offset) + ":" + std::to_string(clock_value));
        }
    }
}

// A clock that moves on by 1 s at each reading, or back once `back` is set.
int clock_reads = 0;
// Globals outlive a test, so each test that uses this clock sets both of them first.
bool clock_back = false;
std::int64_t ticking_clock() noexcept {
    ++clock_reads;
    // The first reading is 1700000001 s. Once `clock_back` is set the result is 1699999999 s,
    // which is earlier than any reading before it.
    return 1700000000000000000 + (clock_back ? -1 : clock_reads) * std::int64_t{1000000000};
}

std::int64_t time_of(const std::string& line) {
    return scan_line(line).stamp.time_ns;
}

TEST(StampingSink, ReadsTheClockOncePerBatch) {
    struct Case {
        Batching batching;
        int reads;
    };
    // With batching the readings are for a and b together, for c after the flush, for d and the
    // first long line after the chunk, and for the second long line: 4. Without it each of the six
    // lines has its own, and the chunk needs none.
    for (const Case c : {Case{Batching::On, 4}, Case{Batching::Off, 6}}) {
        clock_reads = 0;
        clock_back = false;
        Collect inner;
        StampTally tally{"p", 0, std::nullopt};
        StampingSink sink(inner, StampStyle::Suffix, tally, ticking_clock, c.batching);
        ASSERT_FALSE(sink.write_line({}, "a"));
        ASSERT_FALSE(sink.write_line({}, "b"));
        ASSERT_FALSE(sink.flush());
        ASSERT_FALSE(sink.write_line({}, "c"));
        ASSERT_FALSE(sink.write_chunk("raw\n"));
        ASSERT_FALSE(sink.write_line({}, "d"));
        // Lines that together outgrow one write of the inner sink start another batch.
        const std::string long_line(StreamSink::copied_line_max / 2, 'x');
        ASSERT_FALSE(sink.write_line({}, long_line));
        ASSERT_FALSE(sink.write_line({}, long_line));
        EXPECT_EQ(clock_reads, c.reads);
        // Index 3 is left out because it holds the raw chunk, which has no stamp.
        const std::vector<std::int64_t> times{time_of(inner.lines[0]), time_of(inner.lines[1]),
                                              time_of(inner.lines[2]), time_of(inner.lines[4]),
                                              time_of(inner.lines[5]), time_of(inner.lines[6])};
        const bool on = c.batching == Batching::On;
        // Equal times are demanded with batching and forbidden without it, so one line checks both
        // modes.
        EXPECT_EQ(times[0] == times[1], on);
        EXPECT_LT(times[1], times[2]);
        EXPECT_LT(times[2], times[3]);
        EXPECT_EQ(times[3] == times[4], on);
        EXPECT_LT(times[4], times[5]);
    }
}

TEST(StampingSink, KeepsTimesFromGoingBack) {
    clock_reads = 0;
    clock_back = false;
    Collect inner;
    StampTally tally{"p", 0, std::nullopt};
    StampingSink sink(inner, StampStyle::Suffix, tally, ticking_clock);
    ASSERT_FALSE(sink.write_line({}, "a"));
    clock_back = true;
    ASSERT_FALSE(sink.write_line({}, "b"));
    // The clock now says two seconds less than the first stamp, so the sink repeats its last time
    // instead of going back.
    EXPECT_EQ(time_of(inner.lines[1]), time_of(inner.lines[0]));
}

TEST(StampingSink, StampsEachLineOfABlockWithTheBlocksTime) {
    clock_reads = 0;
    clock_back = false;
    Collect inner;
    StampTally tally{"p", 0, std::nullopt};
    StampingSink sink(inner, StampStyle::Suffix, tally, ticking_clock, Batching::On);
    ASSERT_FALSE(sink.write_line({}, "first"));
    // Enough lines for the numbers to pass 9 and 99, and one line empty.
    std::string block = "\n";
    // The empty line and these 149 make a block of 150 lines, which take the numbers 1 to 150
    // after `first` took 0.
    for (int i = 1; i < 150; ++i)
        block += "line " + std::to_string(i) + "\n";
    ASSERT_FALSE(sink.write_lines(block));
    ASSERT_FALSE(sink.write_line({}, "last"));
    ASSERT_EQ(inner.lines.size(), 152U);
    const std::int64_t block_time = time_of(inner.lines[1]);
    // The block reads the clock anew although the batch of `first` was never flushed.
    EXPECT_GT(block_time, time_of(inner.lines[0]));
    for (std::size_t i = 0; i < inner.lines.size(); ++i) {
        const ScannedLine read = scan_line(inner.lines[i]);
        ASSERT_EQ(read.kind, ScanKind::Found) << inner.lines[i];
        EXPECT_EQ(read.stamp.sequence, i) << inner.lines[i];
        if (i >= 1 && i <= 150) {
            EXPECT_EQ(read.stamp.time_ns, block_time) << inner.lines[i];
        }
    }
    EXPECT_EQ(inner.lines[1], " pacely=p:1:" + std::to_string(block_time));
    // The text says 149 and the stamp 150, as the empty line took number 1.
    EXPECT_EQ(inner.lines[150], "line 149 pacely=p:150:" + std::to_string(block_time));
    // The line after the block joins the batch it went into.
    EXPECT_EQ(time_of(inner.lines[151]), block_time);
    EXPECT_EQ(tally.lines, 152U);
    EXPECT_EQ(tally.last_sequence, 151U);
}

// Fails every write after the first `ok` lines.
class Failing final : public LineSink {
public:
    explicit Failing(std::size_t ok) : ok_(ok) {}
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        if (ok_ == 0)
            return boost::system::errc::make_error_code(boost::system::errc::broken_pipe);
        --ok_;
        lines.push_back(std::string(prefix) + std::string(text));
        return {};
    }
    // With nothing left to allow, the block is refused before its first line. Otherwise the base
    // class sends each line through `write_line`, which counts it.
    boost::system::error_code write_lines(std::string_view block) override {
        if (ok_ == 0)
            return boost::system::errc::make_error_code(boost::system::errc::broken_pipe);
        // The base class is named here because a plain call would come back to this override
        // without end.
        return LineSink::write_lines(block);
    }
    // Lets the sink work again after a failure, so a test can see which number comes next.
    void allow(std::size_t more) { ok_ += more; }
    boost::system::error_code write_chunk(std::string_view) override { return {}; }
    std::string_view name() const noexcept override { return "failing"; }
    std::vector<std::string> lines;

private:
    std::size_t ok_;
};

TEST(StampingSink, ABlockThatFailsTakesNoNumbers) {
    Failing inner(1);
    StampTally tally{"p", 0, std::nullopt};
    StampingSink sink(inner, StampStyle::Suffix, tally, fixed_now);
    ASSERT_FALSE(sink.write_line({}, "a"));
    EXPECT_TRUE(sink.write_lines("b\nc\n"));
    // Neither b nor c counts, and the last number is still that of a.
    EXPECT_EQ(tally.lines, 1U);
    EXPECT_EQ(tally.last_sequence, 0U);
    inner.allow(1);
    ASSERT_FALSE(sink.write_line({}, "d"));
    // Line d gets number 1, which the failed block would have started with, so a reader of the
    // output sees no gap.
    EXPECT_EQ(inner.lines.back(), "d pacely=p:1:1700000000123456789");
    EXPECT_EQ(tally.last_sequence, 1U);
}

TEST(ProducerId, DefaultsAndChecks) {
    // Dots in the host name become dashes, and an empty host name is replaced by the word `host`.
    EXPECT_EQ(default_producer("build.example.org", 42), "build-example-org-42");
    EXPECT_EQ(default_producer("", 7), "host-7");
    EXPECT_EQ(producer_id("web", std::nullopt), "web");
    EXPECT_EQ(producer_id("web", 3), "web/3");
    EXPECT_TRUE(valid_producer("Web_1-a"));
    EXPECT_FALSE(valid_producer(""));
    // The slash is kept for the index that `producer_id` adds. As a given name may not contain
    // one, it cannot be the same as a derived id such as `web/3`.
    EXPECT_FALSE(valid_producer("a/1"));
    EXPECT_FALSE(valid_producer("a b"));
}

} // namespace
} // namespace pacely
