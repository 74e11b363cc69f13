/*
 * Pins the exact bytes written for a recording's times, header line and event lines, and parses
 * one event back to show that the escapes lose nothing.
 */
#include "formats/asciicast_writer.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

namespace pacely {
namespace {

struct TimeCase {
    std::uint64_t micros;
    std::string_view text;
};
// Microseconds print as seconds with the fraction padded to six digits, so 1500 gives 0.001500 and
// not 0.0015. The last value is beyond a signed 32-bit integer.
constexpr TimeCase time_cases[] = {{0, "0.000000"},
                                   {1, "0.000001"},
                                   {1500, "0.001500"},
                                   {999999, "0.999999"},
                                   {1000000, "1.000000"},
                                   {1234567, "1.234567"},
                                   {3600000000ULL, "3600.000000"}};

TEST(CastTime, SixDecimals) {
    for (const auto& c : time_cases)
        EXPECT_EQ(cast_time(c.micros), c.text) << c.micros << " us";
}

TEST(CastHeader, AsciicastVersion2) {
    EXPECT_EQ(cast_header(1700000000, "make -j4 \"all\""),
              R"({"version": 2, "width": 80, "height": 24, "timestamp": 1700000000, )"
              R"("command": "make -j4 \"all\""})"
              "\n");
}

TEST(CastHeader, HoldsTheTerminalsSize) {
    EXPECT_EQ(cast_header(1700000000, "top", 132, 43),
              R"({"version": 2, "width": 132, "height": 43, "timestamp": 1700000000, )"
              R"("command": "top"})"
              "\n");
}

TEST(CastEvent, EscapesAsPythonAndReadsBack) {
    std::string line;
    append_cast_event(line, 1500, "o", "a\"b\\c\n\r\t\x1B[1m\x7F\xE2\x82\xAC");
    EXPECT_EQ(line, R"([0.001500, "o", "a\"b\\c\n\r\t\u001b[1m)"
                    "\x7F\xE2\x82\xAC"
                    R"("])"
                    "\n");

    // Every byte below 0x80 survives a JSON reader's round trip.
    std::string all;
    for (int c = 0; c < 0x80; ++c)
        all.push_back(static_cast<char>(c));
    line.clear();
    append_cast_event(line, 0, "e", all);
    const boost::json::value event = boost::json::parse(line);
    ASSERT_TRUE(event.is_array());
    EXPECT_EQ(event.as_array().at(1).as_string(), "e");
    // Compared by length as well as content: `all` begins with a NUL, which would end a C string
    // at once.
    EXPECT_EQ(std::string_view(event.as_array().at(2).as_string()), all);
}

} // namespace
} // namespace pacely
