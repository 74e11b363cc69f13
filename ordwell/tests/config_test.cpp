/*
 * Checks how settings reach a document: read from files or strings, merged by recursive_extend,
 * chosen by the command line through load and startup_from, and reported as errors when they can't
 * be read. Most cases sit in tables whose outcome is one string, either the expected document as
 * JSON or the exact text of the error. A test runs one call on a Config made for it or for its
 * row, then looks at the returned result and at cfg.value, since a failed read must leave the
 * earlier document in place. File names are relative and come back unchanged in error texts, so
 * the tests must run with the data directory as their working directory.
 */
#include <ordwell/config.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using ordwell::test::command_line;
using ordwell::test::nested_arrays;
using ordwell::test::nested_objects;

namespace json = boost::json;
using ordwell::Config;
using ordwell::TextData;

// Boost.JSON throws on malformed text, so a slip in an expected document ends the test with an
// exception instead of comparing as some other value.
json::value j(std::string_view text) {
    return json::parse(text);
}

// Settings files in tests/data, named by what reading them must give.

struct FileCase {
    // Relative to the working directory. A parse error starts with this same text, followed by
    // line and column, so renaming a data file means changing both columns of its row.
    std::string_view file;
    std::string_view outcome; // the document after reading, or the error's text
};

// The place in an error counts from 1: in 2:13 the number that is out of range starts at the
// thirteenth character of the second line.
const FileCase file_cases[] = {
    {"valid/settings.json", R"({"out":"a.txt","delay":[1,2],"nested":{"x":1,"y":2}})"},
    {"valid/repeated_key.json", R"({"k":5})"},
    {"valid/json_whitespace.json", R"({"a":[1,2]})"},
    {"invalid/byte_order_mark.json",
     "invalid/byte_order_mark.json:1:1: byte-order mark before the value"},
    {"invalid/empty.json", "invalid/empty.json:1:1: incomplete JSON"},
    {"invalid/array_at_top.json", "invalid/array_at_top.json:1:1: value is not an object"},
    {"invalid/number_at_top.json", "invalid/number_at_top.json:1:1: value is not an object"},
    {"invalid/two_objects.json", "invalid/two_objects.json:2:1: extra data"},
    {"invalid/not_json.txt", "invalid/not_json.txt:1:1: syntax error"},
    {"invalid/number_out_of_range.json",
     "invalid/number_out_of_range.json:2:13: number out of range"},
    {"invalid/trailing_comma.json", "invalid/trailing_comma.json:1:9: syntax error"},
};

// Each row starts from a document that already holds one key, so a merge can be told from a
// replacement and a failed read from one that cleared the document.
TEST(UpdateFromFile, DataFilesTable) {
    for (const auto& c : file_cases) {
        Config cfg;
        cfg.value = j(R"({"kept": true})");
        auto r = cfg.update_from_file(std::string(c.file));
        // An opening brace marks a document. Error texts start with the file name, so the two
        // kinds of outcome can't be confused.
        if (c.outcome.starts_with('{')) {
            // The message after << is built only when the assertion fails, which is why it may
            // call r.error() here without a check.
            ASSERT_TRUE(r) << c.file << ": " << r.error().text();
            json::value expected = j(c.outcome);
            // A successful read gives the file's keys plus the one set above, so that key is added
            // to the expectation too.
            expected.as_object().emplace("kept", true);
            // Merged after the key that was there before.
            EXPECT_EQ(cfg.value, expected) << c.file;
        } else {
            // The lines below read r.error(), so a read that succeeded has to end the test here.
            ASSERT_FALSE(r) << c.file;
            EXPECT_TRUE(r.error().is<ordwell::JsonError>()) << c.file;
            EXPECT_EQ(r.error().text(), c.outcome);
            EXPECT_EQ(cfg.value, j(R"({"kept": true})")) << c.file << " changed the document";
        }
    }
}

// Errors from the system carry its error code and take their text from it. Unlike parse errors,
// this text has no file name in front.
TEST(UpdateFromFile, MissingFileIsAnIoErrorWithTheOsDescription) {
    Config cfg;
    auto r = cfg.update_from_file("no/such/file.json");
    ASSERT_FALSE(r);
    // error() gives a copy: a pointer into it must not outlive it.
    const ordwell::ConfigError error = r.error();
    // get_if gives null when the error holds another kind, so the pointer is asserted before it is
    // used.
    const auto* io = error.get_if<ordwell::IoError>();
    ASSERT_NE(io, nullptr);
    // Comparing with the portable errc value instead of a raw number lets the check hold whatever
    // native code the system reports.
    EXPECT_EQ(io->code, boost::system::errc::no_such_file_or_directory);
    EXPECT_EQ(r.error().text(), "No such file or directory");
    // A new Config starts as an empty object, and the failed read leaves it so.
    EXPECT_EQ(cfg.value, json::object());
}

// Just the kind of error is checked, because systems differ in how they report a directory. On
// Linux, for one, opening it for reading can succeed and the read is what fails.
TEST(UpdateFromFile, DirectoryIsAnIoError) {
    Config cfg;
    auto r = cfg.update_from_file("valid");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ordwell::IoError>()) << r.error().text();
}

// The OS would stop the name at the NUL and read valid/settings.json.
TEST(UpdateFromFile, NameHoldingANulIsRefused) {
    Config cfg;
    // The length keeps the part after the NUL: 19 characters of name, the NUL and 4 of suffix make
    // 24. Without it the string would end at the NUL and name a file that exists.
    auto r = cfg.update_from_file(std::string("valid/settings.json\0.bak", 24));
    ASSERT_FALSE(r);
    const ordwell::ConfigError error = r.error();
    const auto* io = error.get_if<ordwell::IoError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code, boost::system::errc::invalid_argument);
    EXPECT_EQ(cfg.value, json::object());
}

// A null document has nothing to merge into, so it takes the file's value whole. The same file is
// refused in the table above, where the document is an object.
TEST(UpdateFromFile, NullDocumentTakesAnyValue) {
    Config cfg;
    cfg.value = nullptr;
    ASSERT_TRUE(cfg.update_from_file("invalid/array_at_top.json"));
    EXPECT_EQ(cfg.value, j("[1, 2]"));
}

// A document that is neither an object nor null is a mistake by the caller, so it aborts instead
// of returning an error.
TEST(UpdateFromFileDeathTest, DocumentOfAnotherKindAborts) {
    Config cfg;
    cfg.value = 5;
    // The statement runs in a child process, so cfg still holds 5 here afterwards and can be used
    // again below.
    EXPECT_DEATH((void)cfg.update_from_file("valid/settings.json"), "Value is not an object!");
    // The file is opened first: a missing one is still just an IoError.
    EXPECT_TRUE(cfg.update_from_file("missing.json").error().is<ordwell::IoError>());
}

// The text is valid JSON, so the format argument alone gets it refused, and the document stays as
// it was.
TEST(UpdateFromStr, OnlyJsonIsSupported) {
    Config cfg;
    cfg.value = j(R"({"a": 1})");
    auto r = cfg.update_from_str(R"({"b": 2})", TextData::Yaml);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ordwell::UnsupportedError>());
    EXPECT_EQ(r.error().text(), "Only JSON is supported");
    EXPECT_EQ(cfg.value, j(R"({"a": 1})"));
}

struct TextCase {
    std::string text;
    // Left empty, it asks for success alone. The deeply nested rows use this, as their documents
    // would be too long to spell out.
    std::string_view outcome; // the document after merging into {}, or the error's text
};

// Incomplete text is reported one past its last character: {"a": 1 has 7 characters, so the error
// is at 1:8. A number out of range is reported where it starts, so 1e400 in {"a": 1e400} is at
// 1:7. Too small a number is no error: 1e-400 becomes 0.0. Form feed, vertical tab and no-break
// space don't count as whitespace. Nesting is accepted at 127 and refused at 128, for arrays and
// objects alike.
const TextCase text_cases[] = {
    {" \t\r\n{\"a\":1}\r\n\t ", R"({"a":1})"},
    {"{\"k\": {\"x\": 1}, \"k\": 2, \"k\": [3]}", R"({"k":[3]})"},
    {"{\"o\": {\"k\": 1, \"k\": 2}}", R"({"o":{"k":2}})"},
    {"{\"tiny\": 1e-400, \"big\": 1.7976931348623157e308}",
     R"({"tiny":0.0,"big":1.7976931348623157e308})"},
    {"{\"n\": 123456789012345678901234567890}", R"({"n":1.2345678901234568e29})"},
    {"{\"s\": \"caf\xC3\xA9\"}", "{\"s\":\"caf\xC3\xA9\"}"},
    {"\xEF\xBB\xBF{}", "<string>:1:1: byte-order mark before the value"},
    {"\f{}", "<string>:1:1: syntax error"},
    {"{}\v", "<string>:1:3: extra data"},
    {"\xC2\xA0{}", "<string>:1:1: syntax error"},
    {"", "<string>:1:1: incomplete JSON"},
    {"   ", "<string>:1:4: incomplete JSON"},
    {"{\"a\": 1", "<string>:1:8: incomplete JSON"},
    {"{} {}", "<string>:1:4: extra data"},
    {"\"text\"", "<string>:1:1: value is not an object"},
    {"null", "<string>:1:1: value is not an object"},
    {"{\"a\": 1e400}", "<string>:1:7: number out of range"},
    {"{\"a\":\n  -1e400}", "<string>:2:3: number out of range"},
    {"{\"a\": 1, // note\n}", "<string>:1:10: syntax error"},
    {"{\"\xC3\xA9\xC3\xA9\": x}", "<string>:1:8: syntax error"}, // columns count characters
    {"{\"s\": \"\xFF\"}", "<string>:1:8: syntax error"},
    {"{\"a\": [1,]}", "<string>:1:10: syntax error"},
    // A repeated key keeps its last value, at every depth.
    {"{\"k\": 1, \"o\": {\"k\": [1], \"k\": {\"x\": 1}}, \"k\": \"z\"}",
     R"({"k":"z","o":{"k":{"x":1}}})"},
    {"{\"a\": [{\"k\": 1, \"k\": 2}, {\"k\": 3}]}", R"({"a":[{"k":2},{"k":3}]})"},
    {nested_arrays(127), ""},
    {nested_arrays(128), "<string>:1:133: too deep"},
    {nested_objects(127), ""},
    {nested_objects(128), "<string>:1:636: too deep"},
};

TEST(UpdateFromStr, SettingsTextTable) {
    for (const auto& c : text_cases) {
        Config cfg;
        auto r = cfg.update_from_str(c.text, TextData::Json);
        // Cut to 40 characters because the nested rows run to hundreds.
        const std::string shown = c.text.substr(0, 40);
        if (c.outcome.empty()) {
            EXPECT_TRUE(r) << shown << ": " << r.error().text();
            continue;
        }
        EXPECT_TRUE(ordwell::test::document_or_error(r, cfg.value, c.outcome)) << shown;
        if (!r) {
            EXPECT_TRUE(r.error().is<ordwell::JsonError>()) << shown;
            // A text that fails part of the way through, such as {"a": [1,]}, must not leave the
            // part already read in the document.
            EXPECT_EQ(cfg.value, json::object()) << shown;
        }
    }
}

// The two calls build on each other: the first turns null into an array, and that array is what
// makes the second one abort.
TEST(UpdateFromStr, NullDocumentIsReplacedAndOtherKindsAbort) {
    Config cfg;
    cfg.value = nullptr;
    ASSERT_TRUE(cfg.update_from_str("[1]", TextData::Json));
    EXPECT_EQ(cfg.value, j("[1]"));
    EXPECT_DEATH((void)cfg.update_from_str("{}", TextData::Json), "Value is not an object!");
}

// Arrays are joined, objects are merged key by key, and other pairs are replaced. A null in the
// source is a value like the rest: it adds "d" and does not remove a key.
TEST(RecursiveExtend, MergeExample) {
    json::value target = j(R"({"a": [1], "b": {"x": 1, "y": 2}, "c": 1})");
    json::value source = j(R"({"a": [2], "b": {"y": 3}, "c": {"z": 0}, "d": null})");
    ordwell::recursive_extend(target.as_object(), std::move(source.as_object()));
    EXPECT_EQ(target, j(R"({"a": [1, 2], "b": {"x": 1, "y": 3}, "c": {"z": 0}, "d": null})"));
}

// Two values combine only when both are arrays or both are objects. Joining arrays drops no
// duplicates, so [1, 1] and [1] give three ones.
TEST(RecursiveExtend, OtherKindsReplaceWhole) {
    json::value target = j(R"({"a": {"x": 1}, "b": [1], "c": "s", "d": 1, "e": [1, 1]})");
    json::value source = j(R"({"a": [2], "b": {"y": 2}, "c": null, "d": 2.5, "e": [1]})");
    ordwell::recursive_extend(target.as_object(), std::move(source.as_object()));
    EXPECT_EQ(target, j(R"({"a": [2], "b": {"y": 2}, "c": null, "d": 2.5, "e": [1, 1, 1]})"));
}

// Compares buffer addresses before and after the merge: a moved string keeps its heap buffer,
// while a copy would get a new one. Both documents use the default memory resource, and between
// different ones Boost.JSON would have to copy.
TEST(RecursiveExtend, MovesTheIncomingValues) {
    const std::string long_text(100, 'x'); // past any small-string buffer
    json::value target = j(R"({"list": ["old"], "obj": {}})");
    json::object source;
    source["new"] = long_text;
    source["list"] = json::array{json::string(long_text)};
    source["obj"] = json::object{{"deep", long_text}};
    // The addresses are taken before the merge, because source is moved from afterwards.
    const char* new_data = source["new"].as_string().data();
    const char* list_data = source["list"].as_array()[0].as_string().data();
    const char* deep_data = source["obj"].as_object()["deep"].as_string().data();
    ordwell::recursive_extend(target.as_object(), std::move(source));
    EXPECT_EQ(target.at("new").as_string().data(), new_data);
    // Index 1, as the incoming element is appended after "old".
    EXPECT_EQ(target.at("list").as_array()[1].as_string().data(), list_data);
    EXPECT_EQ(target.at("obj").at("deep").as_string().data(), deep_data);
}

// Files named by the config option replace the file_name argument instead of adding to it, and the
// option without a value means that no file is read at all.
TEST(Load, ConfigOptionChoosesTheFiles) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file_name;
        std::string_view outcome; // the document, or the error's text
    };
    // When the option is given twice the later one wins, so just second.json is read. Several
    // names after one option are merged in order: delay [1,2] from the first file and [3] from the
    // second give [1,2,3], and nested.y goes from 2 to 3.
    const Case cases[] = {
        {{}, std::nullopt, "{}"},
        {{}, "valid/settings.json", R"({"out":"a.txt","delay":[1,2],"nested":{"x":1,"y":2}})"},
        {{"-c", "valid/second.json"},
         "valid/settings.json",
         R"({"nested":{"y":3},"delay":[3],"count":7})"},
        {{"--config"}, "valid/settings.json", "{}"},
        {{"--config", "--other"}, "valid/settings.json", "{}"},
        {{"-c", "valid/settings.json", "--config", "valid/second.json"},
         std::nullopt,
         R"({"nested":{"y":3},"delay":[3],"count":7})"},
        {{"--cfg", "valid/settings.json", "valid/second.json"},
         std::nullopt,
         R"({"out":"a.txt","delay":[1,2,3],"nested":{"x":1,"y":3},"count":7})"},
        {{"--config", "missing.json"}, "valid/settings.json", "No such file or directory"},
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.set_args_map(ordwell::test::command_line(c.args));
        std::optional<std::filesystem::path> name;
        if (c.file_name)
            name = ordwell::path_from_utf8(*c.file_name);
        auto r = cfg.load(name);
        // front() on an empty vector is undefined, so the row without arguments gets a label of
        // its own.
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_TRUE(ordwell::test::document_or_error(r, cfg.value, c.outcome)) << shown;
        if (r) {
            // Success hands back a reference to the same Config, not a copy, so a caller can chain
            // on it.
            EXPECT_EQ(&r->get(), &cfg);
        }
    }
}

// Loading several files is not all or nothing. What was merged before the failure stays, and the
// missing "count" of second.json shows that reading went no further.
TEST(Load, StopsAtTheFirstFailingFileKeepingTheEarlierOnes) {
    Config cfg;
    cfg.set_args_map(
        command_line({"-c", "valid/settings.json", "invalid/empty.json", "valid/second.json"}));
    auto r = cfg.load_from_args();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid/empty.json:1:1: incomplete JSON");
    EXPECT_EQ(cfg.value, j(R"({"out":"a.txt","delay":[1,2],"nested":{"x":1,"y":2}})"));
}

// If the first map still had a say, this would fail on missing.json.
TEST(Load, LaterArgsMapReplacesTheEarlierOne) {
    Config cfg;
    cfg.set_args_map(command_line({"-c", "missing.json"}));
    cfg.set_args_map(command_line({}));
    EXPECT_TRUE(cfg.load_from_args());
}

// startup_from takes a ready argument map in place of the process's own command line. It loads the
// files first and then applies the options to the result.
TEST(Startup, FromAGivenCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file_name;
        std::string_view outcome; // the document, or the error's text
    };
    // The order shows in the row with missing.json and --x 1 2: both are errors, and the file's is
    // the one reported. The config option also ends up in the document, under its full name even
    // when given as -c. Two files after --config can therefore be loaded, but then fail as two
    // values for one key.
    const Case cases[] = {
        {{}, std::nullopt, "{}"},
        {{"--delay_min", "5"}, std::nullopt, R"({"delay_min":5})"},
        {{}, "valid/settings.json", R"({"out":"a.txt","delay":[1,2],"nested":{"x":1,"y":2}})"},
        {{"-c", "valid/second.json"},
         "valid/settings.json",
         R"({"nested":{"y":3},"delay":[3],"count":7,"config":"valid/second.json"})"},
        {{"--config"}, "missing.json", R"({"config":"true"})"},
        {{"-c", "valid/settings.json", "--out", "b.txt", "--nested.z", "2.5"},
         std::nullopt,
         R"({"out":"b.txt","delay":[1,2],"nested":{"x":1,"y":2,"z":2.5},
             "config":"valid/settings.json"})"},
        {{"--config", "valid/settings.json", "valid/second.json"},
         std::nullopt,
         "multiple values for key config"},
        {{"a", "b"}, std::nullopt, "multiple values for key "},
        {{"-c", "valid/second.json", "--count", ""}, std::nullopt, " is not a float"},
        {{"-c", "missing.json", "--x", "1", "2"}, std::nullopt, "No such file or directory"},
        {{"-c", "invalid/two_objects.json"},
         std::nullopt,
         "invalid/two_objects.json:2:1: extra data"},
        {{"-c", "valid/settings.json", "--out.x", "1"}, std::nullopt, "out is not an object"},
        {{"-c", "valid/second.json", "--count", "many"}, std::nullopt, "many is not a float"},
        {{"-c", "valid/settings.json", "--delay", "1"}, std::nullopt, "1 is an unrecognised type"},
    };
    for (const auto& c : cases) {
        auto r = ordwell::detail::startup_from(ordwell::test::command_line(c.args), c.file_name);
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        // A failed result holds no Config to read a document from, so null is passed instead.
        EXPECT_TRUE(ordwell::test::document_or_error(r, r ? r->value : nullptr, c.outcome))
            << shown;
    }
}

// Two payloads carry their text and two carry an error code whose message becomes the text. The
// JsonError has an empty second member here, and no place is put before its message.
TEST(ConfigError, TextIsThePayloadsText) {
    EXPECT_EQ(ordwell::ConfigError(ordwell::DecodeError{"bad"}).text(), "bad");
    EXPECT_EQ(ordwell::ConfigError(ordwell::SyntaxError{"worse"}).text(), "worse");
    EXPECT_EQ(ordwell::ConfigError(ordwell::JsonError{json::error::syntax, {}}).text(),
              "syntax error");
    EXPECT_EQ(ordwell::ConfigError(ordwell::IoError{boost::system::errc::make_error_code(
                                       boost::system::errc::permission_denied)})
                  .text(),
              "Permission denied");
}

TEST(ConfigError, ValueOfAnErrorThrowsWithItsText) {
    const ordwell::Result<int> r = ordwell::ConfigError(ordwell::UnsupportedError{"nope"});
    // EXPECT_THROW can check the type but not the text, so the inner handler compares the text and
    // throws the same exception on. Without that rethrow the macro would see no exception and
    // fail.
    EXPECT_THROW(
        {
            try {
                (void)r.value();
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "nope");
                throw;
            }
        },
        std::exception);
}

// u8string() holds char8_t, which does not compare with the char strings used here, so the units
// are copied over one by one.
std::string bytes(const std::u8string& s) {
    return {s.begin(), s.end()};
}

// The path is read back through u8string(), which gives UTF-8 whatever encoding the platform uses
// for native names.
TEST(PathFromUtf8, KeepsTheCharacters) {
    const auto p = ordwell::path_from_utf8("dir/caf\xC3\xA9.json");
    EXPECT_EQ(bytes(p.u8string()), "dir/caf\xC3\xA9.json");
    EXPECT_EQ(bytes(p.filename().u8string()), "caf\xC3\xA9.json");
}

// Covers characters of one to four bytes in UTF-8: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F
// 98 80. Where native paths are UTF-16 the latter is a surrogate pair, which must come back as one
// character.
TEST(Utf8FromPath, GivesTheCharactersBackAsUtf8) {
    struct Case {
        std::u32string characters;
        std::string_view utf8;
    };
    const Case cases[] = {
        {U"", ""},
        {U"settings.json", "settings.json"},
        {U"dir/caf\u00e9.json", "dir/caf\xC3\xA9.json"},
        {U"\u65e5\u672c/\U0001F600 \u202e.json",
         "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80 \xE2\x80\xAE.json"},
    };
    for (const auto& c : cases) {
        // A path made from code points, as a wide command line gives them on Windows.
        EXPECT_EQ(ordwell::utf8_from_path(std::filesystem::path(c.characters)), c.utf8) << c.utf8;
        // The round trip from UTF-8 to a path and back must give the same bytes.
        EXPECT_EQ(ordwell::utf8_from_path(ordwell::path_from_utf8(c.utf8)), c.utf8) << c.utf8;
    }
}

} // namespace
