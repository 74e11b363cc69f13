/*
 * Checks how single JSON values are read and put into words. SerBoolVisitor turns a value into a
 * boolean or refuses it, describe names a value's kind and content for messages, and number_of
 * gives a numeric value as a double. A failed SerBoolVisitor::read brings the first two together:
 * its message joins the key, the expected input and the description of what was found.
 */
#include <ordwell/record_reading.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;

// Builds values that are easier to write as JSON text, such as arrays and objects. Malformed text
// makes parse throw, which fails the test.
json::value j(std::string_view text) {
    return json::parse(text);
}

TEST(SerBoolVisitor, AcceptedForms) {
    struct Case {
        json::value input;
        std::optional<bool> expected;
    };
    // nullopt marks a refused value. Words match in any letter case but must match whole, so "
    // true", "truee" and "y" are refused. Integers count only as 0 or 1, and the double 1.0 is
    // refused although it equals 1.
    const Case cases[] = {
        {true, true},
        {false, false},
        {"true", true},
        {"TRUE", true},
        {"True", true},
        {"yes", true},
        {"YeS", true},
        {"on", true},
        {"ON", true},
        {"1", true},
        {"false", false},
        {"FALSE", false},
        {"no", false},
        {"No", false},
        {"off", false},
        {"oFF", false},
        {"0", false},
        {"", std::nullopt},
        {"y", std::nullopt},
        {"t", std::nullopt},
        {"2", std::nullopt},
        {" true", std::nullopt},
        {"truee", std::nullopt},
        {1, true},
        {0, false},
        {std::uint64_t{1}, true},
        {std::uint64_t{0}, false},
        {2, std::nullopt},
        {-1, std::nullopt},
        {j("18446744073709551615"), std::nullopt},
        {1.0, std::nullopt},
        {nullptr, std::nullopt},
        {j("[]"), std::nullopt},
        {j("{}"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordwell::SerBoolVisitor::visit(c.input), c.expected) << c.input;
}

TEST(SerBoolVisitor, ExpectingAndReadNameTheAcceptedInput) {
    // The sink starts with text in it to show that expecting appends and does not overwrite.
    std::string sink = "expected ";
    ordwell::SerBoolVisitor::expecting(sink);
    EXPECT_EQ(sink, "expected a boolean or a string representing a boolean");

    EXPECT_EQ(ordwell::SerBoolVisitor::read(json::value("Off"), "verbose").value(), false);
    // Cleared first so that the text checked below must come from the read that follows.
    ordwell::clear_reading_error();
    auto r = ordwell::SerBoolVisitor::read(json::value("maybe"), "verbose");
    ASSERT_FALSE(r);
    EXPECT_EQ(ordwell::reading_error_text(r.error()),
              "verbose: expected a boolean or a string representing a boolean, found the string "
              "\"maybe\"");
}

TEST(Describe, NamesKindAndValue) {
    struct Case {
        json::value v;
        std::string_view text;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "the boolean true"},
        {-1, "the integer -1"},
        {18446744073709551615ull, "the integer 18446744073709551615"},
        {100.0, "the floating-point number 100.0"},
        {2.5, "the floating-point number 2.5"},
        {1e300, "the floating-point number 1e+300"},
        {"100", R"(the string "100")"},
        {"say \"hi\"\n", R"(the string "say \"hi\"\n")"},
        {"\x1B[31mred\xE2\x80\xAE", R"(the string "\u{1b}[31mred\u{202e}")"},
        {j("[1]"), "an array of 1 element"},
        {j("[1,2,3]"), "an array of 3 elements"},
        {j("{}"), "an object"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordwell::describe(c.v), c.text);
}

TEST(NumberOf, AnyKindOfNumberAndNothingElse) {
    struct Case {
        json::value v;
        std::optional<double> number;
    };
    // 18446744073709551615 is 2^64-1, which a double cannot hold, so both the result and the
    // expected literal round to 2^64. 9223372036854775808 is 2^63, one more than a signed 64-bit
    // integer holds, so it is parsed as unsigned.
    const Case cases[] = {
        {0, 0.0},
        {-3, -3.0},
        {json::value(std::uint64_t{7}), 7.0},
        {18446744073709551615ull, 18446744073709551615.0},
        {2.5, 2.5},
        {-0.0, -0.0},
        {1e300, 1e300},
        {j("9223372036854775808"), 9223372036854775808.0},
        // A boolean, a number's text or an array of one number is not a number.
        {true, std::nullopt},
        {false, std::nullopt},
        {nullptr, std::nullopt},
        {"1", std::nullopt},
        {j("[1]"), std::nullopt},
        {j("{}"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ordwell::number_of(c.v), c.number) << json::serialize(c.v);
}

} // namespace
