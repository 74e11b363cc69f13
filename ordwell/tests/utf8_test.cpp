/*
 * Holds the UTF-8 checker, the repairer and the single-character decoder to the same view of what
 * is well formed. One table gives the valid prefix and the repaired text for each input, and
 * is_valid is derived from the prefix, so the three functions cannot drift apart unnoticed.
 * decode_one is tested separately because it steps over bad input differently from decode_lossy.
 */
#include <ordwell/utf8.hpp>

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace ordwell;

// U+FFFD, as its own literal so that a following letter is not read as a hex digit.
#define R "\xEF\xBF\xBD"

struct Utf8Case {
    // Printed when a check fails, since the bytes themselves may be unreadable.
    const char* name;
    std::string_view bytes;
    // How much of it a check accepts; all of it when the text is valid.
    std::size_t valid_prefix;
    // The bytes repaired, one U+FFFD per maximal invalid subsequence.
    std::string_view lossy;
};

// E0 must be followed by A0 to BF, so in E0 9F BF no byte continues another and three U+FFFD
// result. F0 9F 98 is a proper start of a four-byte sequence, so when "(" follows, those three
// bytes give a single U+FFFD and the "(" is kept. Rows with 8 or 32 leading ASCII bytes put the
// fault just past a block of that size.
const Utf8Case utf8_cases[] = {
    {"empty", "", 0, ""},
    {"ASCII", "plain text, long enough for the word loop", 41,
     "plain text, long enough for the word loop"},
    {"NUL is ASCII", std::string_view("a\0b", 3), 3, std::string_view("a\0b", 3)},
    {"two-byte", "\xC2\x80\xDF\xBF", 4, "\xC2\x80\xDF\xBF"},
    {"three-byte", "\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF", 9,
     "\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBF"},
    {"four-byte", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 8, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"mixed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 14,
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"non-ASCII after eight ASCII bytes", "abcdefgh\xC3\xA9", 10, "abcdefgh\xC3\xA9"},
    {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", 3, "\xED\x9F\xBF"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, "\xF4\x8F\xBF\xBF"},
    {"overlong two-byte", "\xC0\x80", 0, R R},
    {"overlong two-byte slash", "\xC0\xAF", 0, R R},
    {"overlong C1", "\xC1\xBF", 0, R R},
    {"overlong three-byte", "\xE0\x9F\xBF", 0, R R R},
    {"overlong three-byte NUL", "\xE0\x80\x80", 0, R R R},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, R R R R},
    {"surrogate", "\xED\xA0\x80", 0, R R R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0, R R R R},
    {"F5 lead byte", "\xF5\x80\x80\x80", 0, R R R R},
    {"FF FE", "\xFF\xFE", 0, R R},
    {"lone continuation", "a\x80z", 1, "a" R "z"},
    {"lone continuation after the word loop", "abcdefgh\x80", 8, "abcdefgh" R},
    {"cut-off sequence at end", "\xE2\x9C", 0, R},
    {"cut-off four-byte sequence", "\xF0\x9F\x98", 0, R},
    {"cut-off after ASCII", "abc\xC3", 3, "abc" R},
    {"lead byte followed by ASCII", "\xC3(", 0, R "("},
    {"bad third byte", "\xE2\x9C(", 0, R "("},
    {"bad fourth byte", "\xF0\x9F\x98(", 0, R "("},
    {"bad byte after a good sequence", "\xE2\x9C\x93x\xFF", 4, "\xE2\x9C\x93x" R},
    {"bad byte after the 32-byte loop", "0123456789abcdef0123456789abcdef\x80", 32,
     "0123456789abcdef0123456789abcdef" R},
    {"surrogate after the 32-byte loop", "0123456789abcdef0123456789abcdefg\xED\xA0\x80", 33,
     "0123456789abcdef0123456789abcdefg" R R R},
};

#undef R

TEST(Utf8, ChecksAndRepairsByOneSetOfRules) {
    for (const auto& c : utf8_cases) {
        EXPECT_EQ(utf8::valid_prefix(c.bytes), c.valid_prefix) << c.name;
        // Valid means that the prefix covers the whole input, so the empty text, with 0 of 0
        // bytes, is valid.
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid_prefix == c.bytes.size()) << c.name;
        EXPECT_EQ(utf8::decode_lossy(c.bytes), c.lossy) << c.name;
    }
}

TEST(Utf8, DecodesCodePointsAndReplacesBadBytes) {
    EXPECT_EQ(utf8::decode_one("A").code_point, U'A');
    EXPECT_EQ(utf8::decode_one("\xC3\xA9").code_point, U'\u00E9');
    EXPECT_EQ(utf8::decode_one("\xE2\x9C\x93").code_point, U'\u2713');
    // The payload bits join as 1D000 + 100 + 1E = 1D11E.
    EXPECT_EQ(utf8::decode_one("\xF0\x9D\x84\x9E").code_point, U'\U0001D11E');
    EXPECT_EQ(utf8::decode_one("\xF0\x9D\x84\x9E").length, 4U);
    // A bad start uses up one byte, so a caller can go on from the next. For E2 9C that means a
    // length of 1, where decode_lossy replaces both bytes with one U+FFFD.
    for (const std::string_view bad : {"\xFFx", "\xED\xA0\x80", "\xE2\x9C"}) {
        const auto decoded = utf8::decode_one(bad);
        EXPECT_EQ(decoded.code_point, U'\uFFFD');
        EXPECT_EQ(decoded.length, 1U);
    }
}

} // namespace
