#include "record/redaction.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

Redaction compiled(const std::vector<std::string>& patterns) {
    auto r = Redaction::compile(patterns);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : Redaction{};
}

TEST(Redaction, EveryMatchOfEveryPattern) {
    const Redaction r = compiled({"ghp_[A-Za-z0-9]+", "secret=\\S+"});
    EXPECT_EQ(r.apply("token ghp_abc123 and ghp_Z9, secret=x$y ok"),
              "token <REDACTED> and <REDACTED>, <REDACTED> ok");
    EXPECT_EQ(r.apply("nothing here"), "nothing here");
    EXPECT_EQ(r.patterns(), (std::vector<std::string>{"ghp_[A-Za-z0-9]+", "secret=\\S+"}));
    EXPECT_TRUE(Redaction{}.empty());
    EXPECT_EQ(Redaction{}.apply("ghp_abc"), "ghp_abc");
}

TEST(Redaction, RefusesWhatIsNoPattern) {
    const std::vector<std::string> bad = {"ok", "("};
    const auto r = Redaction::compile(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("--redact \"(\" is not a regular expression: "))
        << r.error().text;
    const std::vector<std::string> empty = {""};
    ASSERT_FALSE(Redaction::compile(empty));
    EXPECT_EQ(Redaction::compile(empty).error().text,
              "an empty --redact pattern would match everywhere");
}

TEST(Redaction, EventLinesOfTheStreamsAndInputOnly) {
    const Redaction r = compiled({"tok[0-9]+"});
    struct Case {
        std::string line;
        std::string redacted;
    };
    const Case cases[] = {
        {"[0.500000, \"o\", \"a tok12 b\\n\"]\n", "[0.500000, \"o\", \"a <REDACTED> b\\n\"]\n"},
        {"[1.000000, \"e\", \"tok1\"]\n", "[1.000000, \"e\", \"<REDACTED>\"]\n"},
        {"[2.000000, \"i\", \"tok7\\r\"]\n", "[2.000000, \"i\", \"<REDACTED>\\r\"]\n"},
        // The escaped form in the line is not what is matched: the text is.
        {"[0.100000, \"o\", \"\\u001btok3\"]\n", "[0.100000, \"o\", \"\\u001b<REDACTED>\"]\n"},
        {"[3.000000, \"x\", \"0\"]\n", "[3.000000, \"x\", \"0\"]\n"},
        {"[3.000000, \"m\", \"tok9\"]\n", "[3.000000, \"m\", \"tok9\"]\n"},
        {"not json tok1\n", "not json tok1\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.apply_to_event(c.line), c.redacted) << c.line;
}

} // namespace
} // namespace pacely
