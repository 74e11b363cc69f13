#include "text/utf8_joiner.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <ordwell/utf8.hpp>

namespace pacely {
namespace {

// Each text is what Python 3 gives for bytes.decode("utf-8", "replace").
struct JoinCase {
    std::string bytes;
    std::string text;
    std::uint64_t replaced;
};

const JoinCase join_cases[] = {
    {"plain text\n", "plain text\n", 0},
    {"\xE2\x82\xAC euro", "\xE2\x82\xAC euro", 0},
    {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 0},
    {"a\xFF"
     "b",
     "a\uFFFD"
     "b",
     1},
    // A cut-off sequence followed by more text is one replacement, not one per byte.
    {"\xE2\x82"
     "A",
     "\uFFFD"
     "A",
     1},
    {"\xF0\x9F\x98"
     "A",
     "\uFFFD"
     "A",
     1},
    // Overlong forms, surrogates and values above U+10FFFF: each byte on its own.
    {"\xC0\xAF", "\uFFFD\uFFFD", 2},
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},
    {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},
    {"\x80\xBF", "\uFFFD\uFFFD", 2},
    // The stream ends inside a sequence.
    {"ok\xE2\x82", "ok\uFFFD", 1},
    {"\xF0", "\uFFFD", 1},
    {"\xE2\x82\xAC\xE2\x82\xAC\xE2", "\xE2\x82\xAC\xE2\x82\xAC\uFFFD", 1},
};

// The text of `bytes` fed in chunks of `chunk` bytes, then finished.
std::string joined_in_chunks(Utf8Joiner& joiner, std::string_view bytes, std::size_t chunk) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        joiner.add(bytes.substr(i, chunk), out);
    joiner.finish(out);
    return out;
}

TEST(Utf8Joiner, SameTextWhateverTheChunks) {
    for (const auto& c : join_cases) {
        for (std::size_t chunk = 1; chunk <= c.bytes.size(); ++chunk) {
            Utf8Joiner joiner;
            EXPECT_EQ(joined_in_chunks(joiner, c.bytes, chunk), c.text)
                << "bytes '" << c.bytes << "' in chunks of " << chunk;
            EXPECT_EQ(joiner.replaced(), c.replaced)
                << "bytes '" << c.bytes << "' in chunks of " << chunk;
        }
    }
}

TEST(Utf8Joiner, HoldsBackOnlyACutOffSequence) {
    Utf8Joiner joiner;
    std::string out;
    joiner.add("ab\xE2", out);
    EXPECT_EQ(out, "ab");
    joiner.add("\x82", out);
    EXPECT_EQ(out, "ab");
    joiner.add("\xAC\n", out);
    EXPECT_EQ(out, "ab\xE2\x82\xAC\n");
    joiner.finish(out);
    EXPECT_EQ(out, "ab\xE2\x82\xAC\n");
    EXPECT_EQ(joiner.replaced(), 0U);
}

// `bytes` fed in the chunks that cutting it before each offset whose bit is set in `cuts` makes.
struct Joined {
    std::string text;
    std::uint64_t replaced;
};
Joined joined_with_cuts(std::string_view bytes, std::uint32_t cuts) {
    Utf8Joiner joiner;
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 1; i <= bytes.size(); ++i) {
        if (i == bytes.size() || ((cuts >> (i - 1)) & 1U) != 0) {
            joiner.add(bytes.substr(from, i - from), out);
            from = i;
        }
    }
    joiner.finish(out);
    return {out, joiner.replaced()};
}

std::uint64_t replacements_in(std::string_view text) {
    std::uint64_t n = 0;
    for (auto at = text.find("\uFFFD"); at != std::string_view::npos;
         at = text.find("\uFFFD", at + 1))
        ++n;
    return n;
}

// Whether every chunking of `bytes` joins to its lossy decoding with one count per U+FFFD put in;
// adds a failure naming the first chunking that doesn't.
bool every_chunking_joins(std::string_view bytes) {
    const std::string whole = ordwell::utf8::decode_lossy(bytes);
    const std::uint64_t put_in = replacements_in(whole) - replacements_in(bytes);
    const std::uint32_t chunkings = bytes.empty() ? 1U : 1U << (bytes.size() - 1);
    for (std::uint32_t cuts = 0; cuts < chunkings; ++cuts) {
        const Joined got = joined_with_cuts(bytes, cuts);
        if (got.text != whole || got.replaced != put_in) {
            ADD_FAILURE() << "bytes " << ::testing::PrintToString(std::string(bytes))
                          << " cut by mask " << cuts << " join to "
                          << ::testing::PrintToString(got.text) << " with " << got.replaced
                          << " replaced, not " << ::testing::PrintToString(whole) << " with "
                          << put_in;
            return false;
        }
    }
    return true;
}

// Every string of up to four bytes drawn from ones that start, continue, end or break a sequence
// at each bound of the well-formed ranges, in every chunking.
TEST(Utf8Joiner, EveryChunkingJoinsToTheLossyDecoding) {
    constexpr std::string_view alphabet = "a\x80\x8F\x90\x9F\xA0\xBF\xC2\xE0\xED\xF0\xF4\xFF";
    std::string bytes;
    const auto all_of_length = [&](auto& self, std::size_t length) -> bool {
        if (bytes.size() == length)
            return every_chunking_joins(bytes);
        for (const char b : alphabet) {
            bytes.push_back(b);
            const bool held = self(self, length);
            bytes.pop_back();
            if (!held)
                return false;
        }
        return true;
    };
    for (std::size_t length = 0; length <= 4; ++length)
        ASSERT_TRUE(all_of_length(all_of_length, length)) << "strings of " << length << " bytes";
    for (const auto& c : join_cases)
        EXPECT_TRUE(every_chunking_joins(c.bytes));
    EXPECT_TRUE(every_chunking_joins("a\xF0\x9F\x98\x80\xE2\x82\xAC\xC3"));
}

} // namespace
} // namespace pacely
