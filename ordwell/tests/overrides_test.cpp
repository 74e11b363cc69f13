/*
 * Checks how command-line options change a document, from the parts up to the whole. An option
 * name is split into a key path, its value text is given a JSON type, single_update writes it at
 * that path, and update_from_args_map does this for the entries of a Config's argument map. On a
 * new key the text alone decides the type, while on an existing key the value already there
 * decides what is accepted. The last tests run the full path from arguments to document.
 */
#include "overrides.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <ordwell/config.hpp>

#include "test_support.hpp"

namespace {

namespace json = boost::json;
using ordwell::Config;

// Being in an unnamed namespace, it can share its name with a helper of another test file linked
// into the same program.
json::value j(std::string_view text) {
    return json::parse(text);
}

struct KeyPathCase {
    std::string_view name;
    std::vector<std::string> keys;
};

// Full stops are the only separators, so a name with n of them gives n + 1 segments, some possibly
// empty. An equals sign is ordinary text: out=x.txt splits into "out=x" and "txt". In
// plain&nothing; the longest known name is &not, which needs no semicolon, so it turns into the
// not sign and "hing;" stays.
const KeyPathCase key_path_cases[] = {
    {"a", {"a"}},
    {"a.b.c", {"a", "b", "c"}},
    {"a..b", {"a", "", "b"}},
    {".", {"", ""}},
    {"a.", {"a", ""}},
    {"out=x.txt", {"out=x", "txt"}},
    // Decoding comes after splitting: a full stop written as a reference stays in its segment.
    {"a&#46;b", {"a.b"}},
    {"a&#x2E;b.c", {"a.b", "c"}},
    {"x&lt;y.&amp;", {"x<y", "&"}},
    {"&copy.caf&eacute;", {"\u00A9", "caf\u00E9"}},
    {"not&#x2e", {"not."}},
    {"plain&nothing;", {"plain\u00AChing;"}},
};

TEST(KeyPath, SplitAtEveryFullStopThenDecoded) {
    for (const auto& c : key_path_cases)
        EXPECT_EQ(ordwell::detail::key_path(c.name), c.keys) << "name '" << c.name << "'";
}

// Even an empty name gives a segment, so its path is not the empty one that single_update throws
// on.
TEST(KeyPath, EmptyNameIsOneEmptySegment) {
    EXPECT_EQ(ordwell::detail::key_path(""), std::vector<std::string>{""});
}

// A value text on a new key: the JSON it becomes, or a string to mean "stored as this text".
struct TypingCase {
    std::string_view text;
    std::string_view json;
};

// Sign and digits that fit 32 bits become an integer, and other finite decimal numbers a double:
// 2147483647 stays an integer while 2147483648 becomes 2147483648.0. The value counts and not the
// length, so 23 digits that amount to 1 still give 1. Too small a number becomes zero, but one too
// large stays text. The words true, false and null stay text too, so a new key can't get those
// types from the command line.
const TypingCase typing_cases[] = {
    {"5", "5"},
    {"+7", "7"},
    {"-0", "0"},
    {"007", "7"},
    {"2147483647", "2147483647"},
    {"-2147483648", "-2147483648"},
    {"5.0", "5.0"},
    {".5", "0.5"},
    {"5.", "5.0"},
    {"1e3", "1000.0"},
    {"1E+3", "1000.0"},
    {"-2.5e-3", "-0.0025"},
    {"+.5e1", "5.0"},
    {"2147483648", "2147483648.0"},
    {"-2147483649", "-2147483649.0"},
    {"00000000000000000000001", "1"},
    {"99999999999999999999", "1e20"},
    {"1e-400", "0.0"},
    {"-1e-400", "-0.0"},
    {"0.000000000000000000000e999999", "0.0"},
    {"1.7976931348623157e308", "1.7976931348623157e308"},
    // Texts.
    {"x", R"("x")"},
    {"0x10", R"("0x10")"},
    {"1_000", R"("1_000")"},
    {"true", R"("true")"},
    {"false", R"("false")"},
    {"null", R"("null")"},
    {"", R"("")"},
    {"+", R"("+")"},
    {"-", R"("-")"},
    {".", R"(".")"},
    {"+-1", R"("+-1")"},
    {" 5", R"(" 5")"},
    {"5 ", R"("5 ")"},
    {"1e", R"("1e")"},
    {"1e+", R"("1e+")"},
    {"e5", R"("e5")"},
    {"1.2.3", R"("1.2.3")"},
    {"1,5", R"("1,5")"},
    {"\u0661", "\"\u0661\""},
    {"nan(1)", "\"nan(1)\""},
    {"infinite", R"("infinite")"},
    // Float texts whose value a JSON number can't hold stay texts.
    {"inf", R"("inf")"},
    {"-Infinity", R"("-Infinity")"},
    {"NaN", R"("NaN")"},
    {"+nan", R"("+nan")"},
    {"1e999", R"("1e999")"},
    {"-1.8e308", R"("-1.8e308")"},
};

TEST(ValueTyping, NewKeyTable) {
    for (const auto& c : typing_cases) {
        const json::value got = ordwell::detail::typed_value(c.text);
        const json::value expected = j(c.json);
        // The kind is checked separately because 5 and 5.0 are different results here, an integer
        // and a double.
        EXPECT_EQ(got.kind(), expected.kind()) << "text '" << c.text << "' gave " << got;
        if (expected.is_double() && got.is_double()) {
            EXPECT_EQ(got.get_double(), expected.get_double()) << "text '" << c.text << "'";
            // -0.0 equals 0.0, so the comparison above can't tell -1e-400 from 1e-400. The sign
            // bit can.
            EXPECT_EQ(std::signbit(got.get_double()), std::signbit(expected.get_double()))
                << "text '" << c.text << "'";
        } else {
            EXPECT_EQ(got, expected) << "text '" << c.text << "'";
        }
    }
}

// This is about form, not about what JSON can hold: "inf" and "nan" pass here although typed_value
// keeps them as text. The whole text must match, so "infin" fails despite starting with "inf".
// Hexadecimal floats, nan(1) and leading blanks, which strtod would take, are refused.
TEST(ValueTyping, FloatGrammarIncludesTheWords) {
    for (std::string_view t : {"inf", "+INF", "-infinity", "iNfInItY", "nan", "-NaN", "1", ".5",
                               "5.", "1e5", "1E-5", "-0.0e+0"})
        EXPECT_TRUE(ordwell::detail::is_float_text(t)) << t;
    for (std::string_view t : {"", ".", "e5", ".e5", "1e", "1e+", "infin", "nan(1)", "0x1p3", "1 ",
                               " 1", "1..2", "1e5.0", "++1", "+-1", "1f"})
        EXPECT_FALSE(ordwell::detail::is_float_text(t)) << t;
}

TEST(ValueTyping, IntegerTextIsSignAndDigitsFittingThirtyTwoBits) {
    EXPECT_EQ(ordwell::detail::read_integer_text("+2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(ordwell::detail::read_integer_text("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(ordwell::detail::read_integer_text("-007"), -7);
    // Text that is no such integer gives an empty optional, which leaves the caller free to try it
    // as a float.
    for (std::string_view t :
         {"2147483648", "-2147483649", "", "+", "-", "1.0", "1e3", "+-1", "--1", " 1", "1 ", "0x1"})
        EXPECT_FALSE(ordwell::detail::read_integer_text(t).has_value()) << t;
}

struct UpdateCase {
    std::string_view before;
    std::vector<std::string> keys;
    std::string_view value;
    std::string_view outcome; // the object afterwards, or the error's text
};

// A string keeps its kind, so "5" is stored as text. A number accepts an integer or a double and
// refuses the rest, "inf" included. Null, booleans, arrays and objects can't be overwritten.
// Missing objects on the way are created, but an existing value of another kind stops the walk,
// and the error names that segment alone: a.b.c with a number at b gives "b is not an object".
const UpdateCase update_cases[] = {
    {R"({})", {"a", "b", "c"}, "5", R"({"a":{"b":{"c":5}}})"},
    {R"({"a":{"x":1}})", {"a", "y"}, "2", R"({"a":{"x":1,"y":2}})"},
    {R"({"s":"old"})", {"s"}, "5", R"({"s":"5"})"},
    {R"({"s":"old"})", {"s"}, "inf", R"({"s":"inf"})"},
    {R"({"n":1})", {"n"}, "2.5", R"({"n":2.5})"},
    {R"({"n":1.5})", {"n"}, "7", R"({"n":7})"},
    {R"({"n":1})", {"n"}, "2147483648", R"({"n":2147483648.0})"},
    {R"({"n":1})", {"n"}, "abc", "abc is not a float"},
    {R"({"n":1})", {"n"}, "true", "true is not a float"},
    {R"({"n":1})", {"n"}, "inf", "inf is not a float"},
    {R"({"n":1})", {"n"}, "-NaN", "-NaN is not a float"},
    {R"({"n":1})", {"n"}, "1e999", "1e999 is not a float"},
    {R"({"k":null})", {"k"}, "x", "x is an unrecognised type"},
    {R"({"k":true})", {"k"}, "false", "false is an unrecognised type"},
    {R"({"k":[1]})", {"k"}, "2", "2 is an unrecognised type"},
    {R"({"k":{}})", {"k"}, "2", "2 is an unrecognised type"},
    {R"({"a":"s"})", {"a", "b"}, "1", "a is not an object"},
    {R"({"a":{"b":3}})", {"a", "b", "c"}, "1", "b is not an object"},
    {R"({"a":[{}]})", {"a", "b"}, "1", "a is not an object"},
    {R"({"a":null})", {"a", "b"}, "1", "a is not an object"},
    // Names and values that hold anything but plain printable text are quoted.
    {R"({"n":1})", {"n"}, "a\nb", R"("a\nb" is not a float)"},
    {R"({"k":null})", {"k"}, "\x1b]0;t\x07", R"("\u{1b}]0;t\u{7}" is an unrecognised type)"},
    {R"({"a\u001b":"s"})", {"a\x1b", "b"}, "1", R"("a\u{1b}" is not an object)"},
    // An empty one is not: the texts read as they always have.
    {R"({"n":1})", {"n"}, "", " is not a float"},
    {R"({"k":null})", {"k"}, "", " is an unrecognised type"},
    {R"({"":"s"})", {"", "b"}, "1", " is not an object"},
};

TEST(SingleUpdate, Table) {
    for (const auto& c : update_cases) {
        json::value doc = j(c.before);
        auto r = ordwell::single_update(doc.as_object(), c.keys, c.value);
        // No error text in the table starts with a brace, so the first character tells which kind
        // of outcome a row has.
        if (c.outcome.starts_with('{')) {
            ASSERT_TRUE(r) << c.before << " " << c.value << ": " << r.error().text();
            EXPECT_EQ(doc, j(c.outcome)) << c.before << " " << c.value;
        } else {
            ASSERT_FALSE(r) << c.before << " " << c.value;
            EXPECT_TRUE(r.error().is<ordwell::UnsupportedError>());
            EXPECT_EQ(r.error().text(), c.outcome);
        }
    }
}

// The limit is the one for settings texts, 127 levels. A longer path is refused before anything is
// created, as the object that is still empty shows.
TEST(SingleUpdate, KeyPathNestsNoDeeperThanASettingsText) {
    json::object obj;
    EXPECT_TRUE(ordwell::single_update(obj, std::vector<std::string>(127, "a"), "1"));
    json::object deeper;
    auto r = ordwell::single_update(deeper, std::vector<std::string>(128, "a"), "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "key path of 128 segments is deeper than 127 levels");
    EXPECT_TRUE(deeper.empty());
}

// An empty path is a caller's mistake and not bad input, so it throws instead of returning an
// error result.
TEST(SingleUpdate, EmptyKeyPathIsAnInternalError) {
    json::object obj;
    EXPECT_THROW((void)ordwell::single_update(obj, {}, "1"), std::invalid_argument);
}

// The map comes with the config aliases set, which is why -c in the rows below ends up under
// "config".
Config with_command_line(std::vector<std::string> args) {
    Config cfg;
    cfg.set_args_map(ordwell::test::command_line(std::move(args)));
    return cfg;
}

struct OverrideCase {
    std::vector<std::string> args;
    std::string_view outcome; // the document after overriding {}, or the error's text
};

// Arguments before any option belong to the empty key. One of them is ignored, but two are an
// error, whose text ends after "key " because the key is empty. An option without a value gets the
// text "true", not a boolean. Since -5 is read as an option, --n -5 sets both n and 5 to "true".
// References are decoded in names but not in values, so &amp; is stored as written. A second
// option can add to an object that an earlier one made, as with a.b and a.c.
const OverrideCase override_cases[] = {
    {{}, "{}"},
    {{"bare"}, "{}"},
    {{"a", "b"}, "multiple values for key "},
    {{"-", "a", "b"}, "multiple values for key "},
    {{"--a.b.c", "5"}, R"({"a":{"b":{"c":5}}})"},
    {{"--flag"}, R"({"flag":"true"})"},
    {{"--a..b", "1"}, R"({"a":{"":{"b":1}}})"},
    {{"--a&#46;b", "1"}, R"({"a.b":1})"},
    {{"--a.b", "1", "--a.c", "2"}, R"({"a":{"b":1,"c":2}})"},
    {{"--config", "s.json"}, R"({"config":"s.json"})"},
    {{"-c", "s.json"}, R"({"config":"s.json"})"},
    {{"--config", "a.json", "b.json"}, "multiple values for key config"},
    {{"--out=x.txt"}, R"({"out=x":{"txt":"true"}})"},
    {{"--n", "-5"}, R"({"n":"true","5":"true"})"},
    {{"--name", "&amp;"}, R"({"name":"&amp;"})"},
    {{"--", "only"}, "{}"},
};

TEST(UpdateFromArgsMap, Table) {
    for (const auto& c : override_cases) {
        Config cfg = with_command_line(c.args);
        auto r = cfg.update_from_args_map();
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_TRUE(ordwell::test::document_or_error(r, cfg.value, c.outcome)) << shown;
        if (r) {
            // As with load, success refers to the Config it was called on.
            EXPECT_EQ(&r->get(), &cfg);
        } else {
            EXPECT_TRUE(r.error().is<ordwell::UnsupportedError>());
        }
    }
}

// The same kind of text ends up differently by what is there: 5 and 007 stay text because strings
// held those keys, while 1e3 on a new key becomes 1000.0. Keys that no option names, such as
// nested.other, are kept.
TEST(UpdateFromArgsMap, OverridesTheLoadedDocumentByItsKinds) {
    Config cfg = with_command_line({"--s", "5", "--n", "2.5", "--nested.k", "007", "--new", "1e3"});
    cfg.value = j(R"({"s":"text","n":1,"nested":{"k":"v","other":true}})");
    ASSERT_TRUE(cfg.update_from_args_map());
    EXPECT_EQ(cfg.value, j(R"({"s":"5","n":2.5,"nested":{"k":"007","other":true},"new":1000.0})"));
}

// A command line holds no argument over 128 KiB on Linux; the library takes longer ones.
TEST(UpdateFromArgsMap, OptionNameOfOneMegabyte) {
    // 1 << 20 is 1048576 characters. The ".b" added below makes the long name the first of two
    // segments.
    const std::string name(1 << 20, 'a');
    Config cfg = with_command_line({"--" + name + ".b", "x"});
    ASSERT_TRUE(cfg.update_from_args_map());
    // Boost.JSON reads a list of pairs that start with a string as an object, so this is {name:
    // {"b": "x"}}.
    EXPECT_EQ(cfg.value, json::value({{name, {{"b", "x"}}}}));
}

TEST(UpdateFromArgsMap, NoArgsMapChangesNothing) {
    Config cfg;
    cfg.value = 5; // not even looked at
    EXPECT_TRUE(cfg.update_from_args_map());
    EXPECT_EQ(cfg.value, 5);
}

// Null is refused here like other non-objects, although reading a file or a string replaces a null
// document.
TEST(UpdateFromArgsMap, RootThatIsNotAnObject) {
    for (const json::value& root : {json::value(5), json::value(nullptr), j("[1]")}) {
        Config cfg = with_command_line({"--a", "1"});
        cfg.value = root;
        auto r = cfg.update_from_args_map();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "not an object");
    }
    // Only an entry that would set a key needs the object.
    Config bare = with_command_line({"only"});
    // A lone argument without an option sets no key, so the root's kind does not matter.
    bare.value = 5;
    EXPECT_TRUE(bare.update_from_args_map());
}

} // namespace
