#include "html_references.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using ordwell::detail::decode_html_references;

struct DecodeCase {
    std::string_view input;
    std::string_view expected;
};

void expect_decodes(const DecodeCase* begin, const DecodeCase* end) {
    for (auto c = begin; c != end; ++c)
        EXPECT_EQ(decode_html_references(c->input), c->expected) << "input '" << c->input << "'";
}

constexpr DecodeCase named_cases[] = {
    {"&amp;", "&"},
    {"&lt;b&gt;", "<b>"},
    {"&AMP;", "&"},
    {"&copy;", "\u00A9"},
    {"&copy", "\u00A9"},
    {"&copy 2024", "\u00A9 2024"},
    {"&lt", "<"},
    {"&ltx", "<x"},
    {"&amp", "&"},
    // The longest name that fits wins, legacy names without semicolon included.
    {"&notin;", "\u2209"},
    {"&notit;", "\u00ACit;"},
    {"&noti", "\u00ACi"},
    {"&ampamp;", "&amp;"},
    {"&CounterClockwiseContourIntegral;", "\u2233"},
    // Names whose text is more than one code point.
    {"&NotEqualTilde;", "\u2242\u0338"},
    {"&fjlig;", "fj"},
    {"&ThickSpace;", "\u205F\u200A"},
    // A name is only a key segment's worth of text: the decoded full stop stays in it.
    {"a&period;b", "a.b"},
    {"caf&eacute;", "caf\u00E9"},
};

TEST(HtmlReferences, DecodesNamedReferences) {
    expect_decodes(std::begin(named_cases), std::end(named_cases));
}

constexpr DecodeCase numeric_cases[] = {
    {"&#65;", "A"},
    {"&#65", "A"},
    {"&#65x", "Ax"},
    {"&#0065;", "A"},
    {"&#x41;", "A"},
    {"&#x7B;", "{"},
    {"&#X7b;", "{"},
    {"&#x7b", "{"},
    {"&#x41g", "Ag"},
    {"&#x0000000000000041;", "A"},
    {"&#46;&#x2E;", ".."},
    {"&#xE9;", "\u00E9"},
    {"&#x1F600;", "\U0001F600"},
    {"&#x10FFFF;", "\U0010FFFF"},
};

TEST(HtmlReferences, DecodesNumericReferences) {
    expect_decodes(std::begin(numeric_cases), std::end(numeric_cases));
}

constexpr DecodeCase replaced_cases[] = {
    {"&#0;", "\uFFFD"},
    {"&#x0;", "\uFFFD"},
    {"&#xD800;", "\uFFFD"},
    {"&#xDFFF;", "\uFFFD"},
    {"&#x110000;", "\uFFFD"},
    {"&#1114112;", "\uFFFD"},
    {"&#99999999999999999999;", "\uFFFD"},
    {"&#xFFFFFFFFFFFFFFFF41;", "\uFFFD"},
    // C1 code points that HTML remaps, and the ones it leaves alone.
    {"&#x80;", "\u20AC"},
    {"&#150;", "\u2013"},
    {"&#x9F;", "\u0178"},
    {"&#x81;", "\xC2\x81"},
    {"&#x9D;", "\xC2\x9D"},
    // Noncharacters and other controls are kept, unlike in some decoders.
    {"&#1;", "\x01"},
    {"&#x0D;", "\r"},
    {"&#x7F;", "\x7F"},
    {"&#xFFFE;", "\xEF\xBF\xBE"},
    {"&#xFDD0;", "\xEF\xB7\x90"},
    {"&#x10FFFE;", "\xF4\x8F\xBF\xBE"},
};

TEST(HtmlReferences, ReplacesOrKeepsSpecialCodePoints) {
    expect_decodes(std::begin(replaced_cases), std::end(replaced_cases));
}

constexpr DecodeCase kept_cases[] = {
    {"&", "&"},         {"a & b", "a & b"},       {"&&", "&&"},       {"&;", "&;"},
    {"&#", "&#"},       {"&#;", "&#;"},           {"&#x", "&#x"},     {"&#x;", "&#x;"},
    {"&#xg;", "&#xg;"}, {"&#a1;", "&#a1;"},       {"&#-1;", "&#-1;"}, {"& amp;", "& amp;"},
    {"&Amp;", "&Amp;"}, {"&nosuch;", "&nosuch;"}, {"&am", "&am"},     {"&\u00E9;", "&\u00E9;"},
};

TEST(HtmlReferences, KeepsWhatIsNotAReference) {
    expect_decodes(std::begin(kept_cases), std::end(kept_cases));
}

// Decoding is one pass: what a reference produces is never read again as the start of one.
constexpr DecodeCase adjacency_cases[] = {
    {"&amp;amp;", "&amp;"},       {"&#38;#38;", "&#38;"},   {"&#x26;lt;", "&lt;"},
    {"&lt;&gt;", "<>"},           {"&&amp;", "&&"},         {"&#65&#66;", "AB"},
    {"&nosuch&amp;", "&nosuch&"}, {"x&lt;y&gt;z", "x<y>z"},
};

TEST(HtmlReferences, DecodesAdjacentReferencesOnce) {
    expect_decodes(std::begin(adjacency_cases), std::end(adjacency_cases));
}

TEST(HtmlReferences, ReturnsTextWithoutReferencesUnchanged) {
    constexpr DecodeCase cases[] = {
        {"", ""},
        {"plain.key", "plain.key"},
        {"gr\u00F6\u00DFe \U0001F600", "gr\u00F6\u00DFe \U0001F600"},
    };
    expect_decodes(std::begin(cases), std::end(cases));
    // Bytes around a reference are copied as they are, even when they are not UTF-8.
    EXPECT_EQ(decode_html_references(std::string_view("\xFF&lt;\0x", 7)),
              std::string_view("\xFF<\0x", 4));
}

} // namespace
