#include "check/stamp_scan.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace pacely {
namespace {

struct ScanCase {
    std::string_view line;
    ScanKind kind;
    std::string_view producer = {};
    std::uint64_t sequence = 0;
    std::int64_t time_ns = 0;
};

constexpr ScanCase scan_cases[] = {
    {"GET /health 200 pacely=web-1:41:1700000000000000000", ScanKind::Found, "web-1", 41,
     1700000000000000000},
    // A shipper that moved the suffix into the middle of its own line.
    {"2024-05-01T12:00:00Z host=a msg=\"GET / pacely=web_2:7:99\" level=info", ScanKind::Found,
     "web_2", 7, 99},
    {"pacely=a:0:1", ScanKind::Found, "a", 0, 1},
    {"x pacely=shard/3:5:6", ScanKind::Found, "shard/3", 5, 6},
    {"{\"a\":1,\"pacely\":{\"p\":\"h-1\",\"s\":12,\"t\":34}}", ScanKind::Found, "h-1", 12, 34},
    // Nested, its keys reordered and spaced by a reformatting pipeline.
    {"{\"log\":{\"inner\":{\"pacely\" : { \"t\": 9, \"s\": 3 , \"p\": \"n\" }}}}", ScanKind::Found,
     "n", 3, 9},
    // The stamped line wrapped as a JSON string by a shipper.
    {"{\"message\":\"{\\\"pacely\\\": {\\\"p\\\": \\\"w\\\", \\\"s\\\": 5, \\\"t\\\": 6}}\"}",
     ScanKind::Found, "w", 5, 6},
    // Both forms: the first in the line counts.
    {"{\"pacely\":{\"p\":\"j\",\"s\":1,\"t\":2},\"m\":\"x pacely=s:8:9\"}", ScanKind::Found, "j", 1,
     2},
    {"a pacely=s:8:9 {\"pacely\":{\"p\":\"j\",\"s\":1,\"t\":2}}", ScanKind::Found, "s", 8, 9},
    // Two keys: the first counts.
    {"{\"pacely\":{\"p\":\"a\",\"s\":1,\"t\":2},\"pacely\":{\"p\":\"b\",\"s\":3,\"t\":4}}",
     ScanKind::Found, "a", 1, 2},
    // Numbers of each length around the 8 digits read at once, at the line's end and before more.
    {"pacely=a:12345678:123456789", ScanKind::Found, "a", 12345678, 123456789},
    {"pacely=a:1234567812345678:12345678123456789 tail", ScanKind::Found, "a", 1234567812345678,
     12345678123456789},
    {"pacely=a:0012:9223372036854775807", ScanKind::Found, "a", 12, 9223372036854775807},
    {"pacely=a:18446744073709551615:1", ScanKind::Found, "a", 18446744073709551615U, 1},
    {"line pacely=a:18446744073709551616:1", ScanKind::Damaged},
    {"line pacely=a:1:9223372036854775808", ScanKind::Damaged},
    {"line pacely=a:1:000000000000000000000000000000001", ScanKind::Found, "a", 1, 1},
    // The word alone, as a value or inside another word, is no stamp.
    {"{\"name\": \"pacely\"}", ScanKind::None},
    {"xpacely=a:1:2 and nothing else", ScanKind::None},
    {"plain line", ScanKind::None},
    {"", ScanKind::None},
    // Damaged: cut, a producer with other characters, numbers that aren't whole, fields missing.
    {"line pacely=web-1:41", ScanKind::Damaged},
    {"line pacely=web-1:41:", ScanKind::Damaged},
    {"line pacely=:1:2", ScanKind::Damaged},
    {"line pacely=we.b:1:2", ScanKind::Damaged},
    {"line pacely=a:-1:2", ScanKind::Damaged},
    {"line pacely=a:1.5:2", ScanKind::Damaged},
    {"line pacely=a:99999999999999999999:2", ScanKind::Damaged},
    {"{\"pacely\":{\"p\":\"a\",\"s\":1}}", ScanKind::Damaged},
    {"{\"pacely\":{\"p\":\"a\",\"s\":1,\"t\":2", ScanKind::Damaged},
    {"{\"pacely\":\"web-1:1:2\"}", ScanKind::Damaged},
    {"{\"pacely\":{\"p\":\"a\",\"s\":\"1\",\"t\":2}}", ScanKind::Damaged},
};

TEST(StampScan, FindsTheFirstStampOrSaysItIsDamaged) {
    for (const auto& c : scan_cases) {
        const ScannedLine got = scan_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        if (c.kind != ScanKind::Found || got.kind != ScanKind::Found)
            continue;
        EXPECT_EQ(got.stamp.producer, c.producer) << c.line;
        EXPECT_EQ(got.stamp.sequence, c.sequence) << c.line;
        EXPECT_EQ(got.stamp.time_ns, c.time_ns) << c.line;
    }
}

} // namespace
} // namespace pacely
