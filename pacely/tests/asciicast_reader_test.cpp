/*
 * Checks how the first line of a recording is parsed: which fields come out of a good header, and
 * which exact message a bad one gets. Both tables run through `parse_cast_header`, and a result of
 * the wrong kind stops the test before its value or error is read.
 */
#include "formats/asciicast_reader.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

TEST(CastHeader, ReadsVersionAndIdleTimeLimit) {
    // The limit is given in seconds and comes out as milliseconds plus a nanosecond fraction: 1.5
    // becomes 1500 ms, and 0.000001 becomes 0 ms and 1000 ns. A limit of 0 reads like null or a
    // missing field, as no limit, and not as a cap that removes the waits.
    const struct {
        std::string_view line;
        int version;
        std::optional<WaitTime> limit;
    } cases[] = {
        {R"({"version": 2, "width": 80, "height": 24})", 2, std::nullopt},
        {R"({"version": 3, "term": {"cols": 80}})", 3, std::nullopt},
        {R"({"version": 2, "idle_time_limit": 1.5})", 2, WaitTime{1500}},
        {R"({"version": 2, "idle_time_limit": 2})", 2, WaitTime{2000}},
        {R"({"version": 2, "idle_time_limit": 0.000001})", 2,
         WaitTime{0, std::chrono::nanoseconds(1000)}},
        {R"({"version": 2, "idle_time_limit": null})", 2, std::nullopt},
        {R"({"version": 2, "idle_time_limit": 0})", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_cast_header(c.line);
        ASSERT_TRUE(got) << c.line << ": " << got.error().message();
        EXPECT_EQ(got->version, c.version) << c.line;
        EXPECT_EQ(got->idle_time_limit, c.limit) << c.line;
        EXPECT_TRUE(got->redact.empty()) << c.line;
    }
    const auto redacting = parse_cast_header(R"({"version": 2, "pacely_redact": ["a+", "b"]})");
    ASSERT_TRUE(redacting);
    EXPECT_EQ(redacting->redact, (std::vector<std::string>{"a+", "b"}));
}

TEST(CastHeader, RefusesWhatIsNotAVersion2Or3Header) {
    // The version has to be a JSON integer, so `2.0` and `"2"` get the same message as 1 and 4. A
    // limit of -1 is an error although 0 is accepted, and one element of the wrong type refuses
    // the whole redaction list.
    const struct {
        std::string_view line;
        std::string_view why;
    } cases[] = {
        {"", "incomplete JSON"},
        {R"({"version": 2)", "incomplete JSON"},
        {R"({"version": 2} x)", "extra data"},
        {R"([0.5, "o", "hi"])", "the header is not a JSON object"},
        {R"("version 2")", "the header is not a JSON object"},
        {R"({"width": 80})", "version is not 2 or 3"},
        {R"({"version": 1})", "version is not 2 or 3"},
        {R"({"version": 4})", "version is not 2 or 3"},
        {R"({"version": "2"})", "version is not 2 or 3"},
        {R"({"version": 2.0})", "version is not 2 or 3"},
        {R"({"version": 2, "idle_time_limit": -1})", "idle_time_limit is not a number of seconds"},
        {R"({"version": 2, "idle_time_limit": "1"})", "idle_time_limit is not a number of seconds"},
        {R"({"version": 2, "pacely_redact": "tok"})",
         "pacely_redact is not a list of regular expressions"},
        {R"({"version": 2, "pacely_redact": ["tok", 1]})",
         "pacely_redact is not a list of regular expressions"},
    };
    for (const auto& c : cases) {
        const auto got = parse_cast_header(c.line);
        ASSERT_FALSE(got) << c.line;
        EXPECT_EQ(got.error().message(), c.why) << c.line;
    }
}

} // namespace
} // namespace pacely
