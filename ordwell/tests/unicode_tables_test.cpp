#include "unicode_tables.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

struct PropertyCase {
    char32_t c;
    bool printable;
    bool combining;
};

constexpr PropertyCase property_cases[] = {
    {U'a', true, false},
    {U' ', true, false},
    {U'~', true, false},
    {0x00A0, false, false}, // no-break space, Zs
    {0x3000, false, false}, // ideographic space, Zs
    {U'\0', false, false},
    {U'\t', false, false},
    {0x007F, false, false},
    {0x0085, false, false},  // next line, Cc
    {0x00AD, false, false},  // soft hyphen, Cf
    {0x200B, false, false},  // zero width space, Cf
    {0xFEFF, false, false},  // byte-order mark, Cf
    {0xE0001, false, false}, // language tag, Cf
    {0x2028, false, false},  // line separator, Zl
    {0x2029, false, false},  // paragraph separator, Zp
    {0x0301, true, true},    // combining acute accent, Mn
    {0x0903, true, true},    // Devanagari sign visarga, Mc
    {0x20DD, true, true},    // combining enclosing circle, Me
    {0xE01EF, true, true},   // last variation selector, Mn
    {0xD800, false, false},  // surrogate, Cs
    {0xE000, false, false},  // private use, Co
    {0x10FFFD, false, false},
    {0x0378, false, false},   // unassigned
    {0x10FFFF, false, false}, // noncharacter, unassigned
    {0x110000, false, false}, // beyond Unicode
    {0xFFFD, true, false},
    // Ideographs and syllables listed only by the first and last of their range.
    {0x4E00, true, false},
    {0x9FFF, true, false},
    {0xAC00, true, false},
    {0xD7A3, true, false},
    {0xD7A4, false, false},
    {0x20000, true, false},
    {0x31350, true, false}, // CJK extension H, new in Unicode 15.0
    {0x323AF, true, false},
    {0x323B0, false, false},
    {0x1F600, true, false}, // grinning face
    {0x1FAE8, true, false}, // shaking face, new in Unicode 15.0
    {0x1F3FB, true, false}, // skin-tone modifier, Sk
};

TEST(UnicodeTables, ClassifiesCodePoints) {
    for (const auto& c : property_cases) {
        const auto code = static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(ordwell::detail::is_printable(c.c), c.printable) << "U+" << std::hex << code;
        EXPECT_EQ(ordwell::detail::is_combining_mark(c.c), c.combining) << "U+" << std::hex << code;
    }
}

// Range edges are where an off-by-one in the tables or the search would show.
TEST(UnicodeTables, RangeEdges) {
    EXPECT_FALSE(ordwell::detail::is_printable(0x1F));
    EXPECT_TRUE(ordwell::detail::is_printable(0x20));
    EXPECT_TRUE(ordwell::detail::is_printable(0x7E));
    EXPECT_FALSE(ordwell::detail::is_printable(0x9F));
    EXPECT_TRUE(ordwell::detail::is_printable(0xA1));
    EXPECT_FALSE(ordwell::detail::is_combining_mark(0x02FF));
    EXPECT_TRUE(ordwell::detail::is_combining_mark(0x0300));
    EXPECT_TRUE(ordwell::detail::is_combining_mark(0x036F));
    EXPECT_FALSE(ordwell::detail::is_combining_mark(0x0370));
    EXPECT_FALSE(ordwell::detail::is_combining_mark(0xE01F0));
}

} // namespace
