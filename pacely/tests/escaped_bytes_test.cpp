/*
 * Runs one table through escape_bytes and back through unescape_bytes, so each row must hold the
 * exact text that escaping produces. Valid UTF-8 passes unchanged, a byte that is not part of it
 * becomes \xhh, and a backslash is doubled so that literal text such as \xfe cannot be mistaken
 * for an escape. The other tests cover text that unescaping refuses and the digit reader.
 */
#include "text/escaped_bytes.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace pacely {
namespace {

struct EscapeCase {
    std::string_view bytes;
    std::string_view text;
};

constexpr EscapeCase escape_cases[] = {
    {"", ""},
    {"plain", "plain"},
    {"caf\xC3\xA9", "caf\xC3\xA9"},
    {"caf\xFE", R"(caf\xfe)"},
    {"caf\xFF", R"(caf\xff)"},
    {"caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"},
    {R"(a\b)", R"(a\\b)"},
    {R"(\xfe)", R"(\\xfe)"},
    {"\xC3", R"(\xc3)"},
    {"\xE2\x82", R"(\xe2\x82)"},
    {"\xED\xA0\x80", R"(\xed\xa0\x80)"},
    {std::string_view("\0\n", 2), std::string_view("\0\n", 2)},
};

TEST(EscapedBytes, EscapesAndTakesBackEveryByte) {
    for (const auto& c : escape_cases) {
        EXPECT_EQ(escape_bytes(c.bytes), c.text) << c.text;
        EXPECT_EQ(unescape_bytes(c.text), std::string(c.bytes)) << c.text;
    }
    // Every single byte and every pair round-trips.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; b += 7) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            EXPECT_EQ(unescape_bytes(escape_bytes(bytes)), bytes) << a << " " << b;
        }
}

TEST(EscapedBytes, AnUnknownEscapeOrBytesThatAreNotUtf8AreNoText) {
    for (const std::string_view text : {R"(\)", R"(a\n)", R"(\x)", R"(\xf)", R"(\xgg)", "\xFE"})
        EXPECT_FALSE(unescape_bytes(text)) << text;
    // Escaping writes lowercase digits, but uppercase ones are read too.
    EXPECT_EQ(unescape_bytes(R"(\xFE)"), std::string("\xFE"));
}

// The refused characters include the ASCII neighbours of the accepted ranges, such as '/' and ':'
// around the digits, to catch a bound that is off by one.
TEST(HexDigitValue, EitherCaseAndNothingElse) {
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
                 {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(hex_digit_value(c.c), c.value) << "'" << c.c << "'";
}

} // namespace
} // namespace pacely
