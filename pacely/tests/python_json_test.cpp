/*
 * Checks that numbers, strings and whole documents are written as JSON exactly as Python's json
 * module writes them. Floats and strings are tested on their own first, since a document is built
 * from both. The document test then adds layout, key order and the limits of 64-bit integers.
 * Comparisons are made on the text, so a difference in a single character fails.
 */
#include "text/python_json.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

namespace pacely {
namespace {

// Each text is what Python 3 prints for repr(value).
struct FloatCase {
    double value;
    std::string_view python;
};

// Whole numbers in fixed notation keep ".0", while scientific ones do not gain it: 1000.0 but
// 1e+16. The exponent has a sign and at least two digits, as in 1e-05. Comparing text also tells
// -0.0 from 0.0, which compare equal as doubles.
const FloatCase float_cases[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {5.0, "5.0"},
    {0.5, "0.5"},
    {-2.5, "-2.5"},
    {1000.0, "1000.0"},
    {2147483648.0, "2147483648.0"},
    {0.1, "0.1"},
    {1.0 / 3.0, "0.3333333333333333"},
    {123.456, "123.456"},
    // Fixed notation up to an exponent of 15, scientific from 16.
    {1e15, "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e16, "1e+16"},
    {1.5e16, "1.5e+16"},
    {1.2345678901234567e19, "1.2345678901234567e+19"},
    {18446744073709551616.0, "1.8446744073709552e+19"},
    {1e22, "1e+22"},
    {1e300, "1e+300"},
    {1.5e300, "1.5e+300"},
    {-1e100, "-1e+100"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    // Fixed notation down to an exponent of -4, scientific below.
    {0.0001, "0.0001"},
    {0.00012, "0.00012"},
    {1e-05, "1e-05"},
    {1.5e-05, "1.5e-05"},
    {1e-100, "1e-100"},
    {5e-324, "5e-324"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
};

TEST(PythonFloat, WritesWhatPythonReprWrites) {
    for (const auto& c : float_cases)
        EXPECT_EQ(python_float(c.value), c.python) << c.python;
}

TEST(PythonFloat, ShortestDigitsReadBackToTheSameDouble) {
    // Some of these literals have no exact double. 9007199254740993 is 2^53 + 1 and is rounded to
    // a neighbour before the test sees it, so the text must lead back to the double, not to the
    // literal.
    for (const double d : {0.1 + 0.2, 1.0 - 1e-16, 4.35, 2.675, 1e23, 9007199254740993.0}) {
        const std::string text = python_float(d);
        EXPECT_EQ(std::stod(text), d) << text;
    }
    // Needs all 17 digits: with 16 it would read back as 0.3, a different double.
    EXPECT_EQ(python_float(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(python_float(1e23), "1e+23");
}

struct StringCase {
    std::string_view text;
    std::string_view python;
};

const StringCase string_cases[] = {
    {"", R"("")"},
    {"plain text", R"("plain text")"},
    {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
    {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
    {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"\x1b[0m", R"("\u001b[0m")"},
    // DEL and everything beyond ASCII are written as they are.
    {"\x7f", "\"\x7f\""},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
};

TEST(PythonString, EscapesAsPythonDoesWithoutEnsureAscii) {
    for (const auto& c : string_cases)
        EXPECT_EQ(python_string(c.text), c.python) << c.python;
}

TEST(PythonString, EveryByteAtEveryOffsetOfAWord) {
    // Plain bytes are skipped eight at a time: a byte alone (tested byte by byte) must come out
    // the same wherever it falls in a longer text.
    for (int c = 0; c < 0x100; ++c) {
        for (std::size_t at = 0; at < 17; ++at) {
            // Twenty bytes are two full words and a tail of four. Offsets 0 to 16 put the byte in
            // each position of both words and at the start of the tail.
            std::string text(20, 'a');
            text[at] = static_cast<char>(c);
            const std::string got = python_string(text);
            std::string want = "\"" + text.substr(0, at);
            // Takes the escaped form of the lone byte without its opening quote; pop_back then
            // drops the closing one. For a newline at offset 2, want becomes a quote, "aa", the
            // two characters \n, 17 more a's and a quote. Bytes from 0x80 up are not valid UTF-8
            // alone, but must still come out alike at each offset.
            want += python_string(std::string(1, static_cast<char>(c))).substr(1);
            want.pop_back();
            want += text.substr(at + 1) + "\"";
            EXPECT_EQ(got, want) << "byte " << c << " at " << at;
        }
    }
}

TEST(PythonJson, LayoutIndentsByTwoAndSortsKeysByCodePoint) {
    // The keys are out of order on purpose. By code point the empty key comes first, then "Z"
    // before "a", and é last. Empty arrays and objects stay on one line, and 2^64 - 1 is too big
    // for a signed integer.
    const auto doc = boost::json::parse(R"({"b": [1, {"y": null, "x": true}, []], "a": {},
        "\u00e9": -1, "Z": 18446744073709551615, "z": [[]], "a1": 2.0, "": "e"})");
    // Python: json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False)
    const std::string_view expected = "{\n"
                                      "  \"\": \"e\",\n"
                                      "  \"Z\": 18446744073709551615,\n"
                                      "  \"a\": {},\n"
                                      "  \"a1\": 2.0,\n"
                                      "  \"b\": [\n"
                                      "    1,\n"
                                      "    {\n"
                                      "      \"x\": true,\n"
                                      "      \"y\": null\n"
                                      "    },\n"
                                      "    []\n"
                                      "  ],\n"
                                      "  \"z\": [\n"
                                      "    []\n"
                                      "  ],\n"
                                      "  \"\xC3\xA9\": -1\n"
                                      "}";
    EXPECT_EQ(python_json(doc), expected);
    EXPECT_EQ(python_json(boost::json::object()), "{}");
    // Written as a subtraction because 9223372036854775808 does not fit in long long, even with a
    // minus sign before it.
    EXPECT_EQ(python_json(boost::json::value(-9223372036854775807LL - 1)), "-9223372036854775808");
}

} // namespace
} // namespace pacely
