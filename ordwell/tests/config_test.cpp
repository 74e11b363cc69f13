#include <ordwell/config.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "os.hpp"
#include "settings_reader.hpp"
#include "test_support.hpp"

namespace {

using ordwell::test::command_line;

namespace json = boost::json;
using ordwell::Config;
using ordwell::TextData;

json::value j(std::string_view text) {
    return json::parse(text);
}

// A file with the given bytes in the temporary folder, removed again at the end of the test.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("ordwell_test_" + std::to_string(counter++) + "_" +
                 std::to_string(std::hash<std::string_view>{}(bytes)) + ".json");
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

ordwell::Result<json::value> read_through_buffer(std::string_view text, std::size_t buffer_size) {
    TempFile file(text);
    auto opened = ordwell::detail::open_for_reading(file.path());
    EXPECT_TRUE(opened.has_value());
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(*opened, &std::fclose);
    return ordwell::detail::read_settings(f.get(), "t.json", ordwell::detail::TopLevel::Object,
                                          buffer_size);
}

std::string nested_arrays(std::size_t depth) {
    return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i)
        text += "{\"k\":";
    text += "{}";
    text += std::string(depth - 1, '}');
    return text;
}

// Settings files in tests/data, named by what reading them must give.

struct FileCase {
    std::string_view file;
    std::string_view outcome; // the document after reading, or the error's text
};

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

TEST(UpdateFromFile, DataFilesTable) {
    for (const auto& c : file_cases) {
        Config cfg;
        cfg.value = j(R"({"kept": true})");
        auto r = cfg.update_from_file(std::string(c.file));
        if (c.outcome.starts_with('{')) {
            ASSERT_TRUE(r) << c.file << ": " << r.error().text();
            json::value expected = j(c.outcome);
            expected.as_object().emplace("kept", true);
            // Merged after the key that was there before.
            EXPECT_EQ(cfg.value, expected) << c.file;
        } else {
            ASSERT_FALSE(r) << c.file;
            EXPECT_TRUE(r.error().is<ordwell::JsonError>()) << c.file;
            EXPECT_EQ(r.error().text(), c.outcome);
            EXPECT_EQ(cfg.value, j(R"({"kept": true})")) << c.file << " changed the document";
        }
    }
}

TEST(UpdateFromFile, MissingFileIsAnIoErrorWithTheOsDescription) {
    Config cfg;
    auto r = cfg.update_from_file("no/such/file.json");
    ASSERT_FALSE(r);
    // error() gives a copy: a pointer into it must not outlive it.
    const ordwell::ConfigError error = r.error();
    const auto* io = error.get_if<ordwell::IoError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code, boost::system::errc::no_such_file_or_directory);
    EXPECT_EQ(r.error().text(), "No such file or directory");
    EXPECT_EQ(cfg.value, json::object());
}

TEST(UpdateFromFile, DirectoryIsAnIoError) {
    Config cfg;
    auto r = cfg.update_from_file("valid");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<ordwell::IoError>()) << r.error().text();
}

// The OS would stop the name at the NUL and read valid/settings.json.
TEST(UpdateFromFile, NameHoldingANulIsRefused) {
    Config cfg;
    auto r = cfg.update_from_file(std::string("valid/settings.json\0.bak", 24));
    ASSERT_FALSE(r);
    const ordwell::ConfigError error = r.error();
    const auto* io = error.get_if<ordwell::IoError>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code, boost::system::errc::invalid_argument);
    EXPECT_EQ(cfg.value, json::object());
}

TEST(UpdateFromFile, NullDocumentTakesAnyValue) {
    Config cfg;
    cfg.value = nullptr;
    ASSERT_TRUE(cfg.update_from_file("invalid/array_at_top.json"));
    EXPECT_EQ(cfg.value, j("[1, 2]"));
}

TEST(UpdateFromFileDeathTest, DocumentOfAnotherKindAborts) {
    Config cfg;
    cfg.value = 5;
    EXPECT_DEATH((void)cfg.update_from_file("valid/settings.json"), "Value is not an object!");
    // The file is opened first: a missing one is still just an IoError.
    EXPECT_TRUE(cfg.update_from_file("missing.json").error().is<ordwell::IoError>());
}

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
    std::string_view outcome; // the document after merging into {}, or the error's text
};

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
        const std::string shown = c.text.substr(0, 40);
        if (c.outcome.empty()) {
            EXPECT_TRUE(r) << shown << ": " << r.error().text();
            continue;
        }
        EXPECT_TRUE(ordwell::test::document_or_error(r, cfg.value, c.outcome)) << shown;
        if (!r) {
            EXPECT_TRUE(r.error().is<ordwell::JsonError>()) << shown;
            EXPECT_EQ(cfg.value, json::object()) << shown;
        }
    }
}

TEST(UpdateFromStr, NullDocumentIsReplacedAndOtherKindsAbort) {
    Config cfg;
    cfg.value = nullptr;
    ASSERT_TRUE(cfg.update_from_str("[1]", TextData::Json));
    EXPECT_EQ(cfg.value, j("[1]"));
    EXPECT_DEATH((void)cfg.update_from_str("{}", TextData::Json), "Value is not an object!");
}

struct BufferCase {
    std::string text;
    // The exact error, empty when the text reads as the document Boost.JSON parses from it.
    std::string_view error;
};

TEST(ReadSettings, SameValueAndSameErrorWhateverTheBufferSize) {
    const BufferCase cases[] = {
        {"{\n  \"caf\xC3\xA9\": [1, 2.5, \"x\"],\n  \"n\": {\"k\": null}\n}\n", ""},
        {"{\n  \"caf\xC3\xA9\": [1, 2.5, \"x\"],\n  \"n\": {\"k\" null}\n}\n",
         "t.json:3:13: syntax error"},
        {nested_arrays(128), "t.json:1:133: too deep"},
        {"{\"a\": [1,\n 12345e400]}", "t.json:2:2: number out of range"},
        {"\n  \"text\"", "t.json:2:3: value is not an object"},
        {"\xEF\xBB\xBF{}", "t.json:1:1: byte-order mark before the value"},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : {1, 2, 3, 7, 64, 65536}) {
            auto r = read_through_buffer(c.text, size);
            if (c.error.empty()) {
                ASSERT_TRUE(r) << size << ": " << r.error().text();
                EXPECT_EQ(*r, j(c.text)) << size;
            } else {
                ASSERT_FALSE(r) << size;
                EXPECT_EQ(r.error().text(), c.error) << size;
            }
        }
    }
    // Keys and strings that arrive in parts, repeated: the last value replaces the first.
    for (const std::size_t size : {1, 2, 3, 7, 64, 65536}) {
        auto k = read_through_buffer(
            R"({"long key": {"x": "one"}, "long key": {"y": "two two"}, "n": [{"long key": 1}]})",
            size);
        ASSERT_TRUE(k) << size << ": " << k.error().text();
        EXPECT_EQ(*k, j(R"({"long key": {"y": "two two"}, "n": [{"long key": 1}]})")) << size;
    }
}

// Boost 1.81's own conversion is one unit in the last place off for these.
TEST(ReadSettings, DoublesAreTheNearestToTheirDigits) {
    const std::string text = "{\"a\": [2.7715077941825975e-163, 2.2790121708605243e+274, "
                             "8.445496795513091e-50, 0.1, -1.5e300]}";
    const double expected[] = {2.7715077941825975e-163, 2.2790121708605243e+274,
                               8.445496795513091e-50, 0.1, -1.5e300};
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{7}, ordwell::detail::read_buffer_size}) {
        auto r = read_through_buffer(text, size);
        ASSERT_TRUE(r) << r.error().text();
        const auto& items = r->at("a").as_array();
        ASSERT_EQ(items.size(), std::size(expected));
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i].as_double(), expected[i]) << "element " << i << ", buffer " << size;
    }
}

// Boost 1.81 gives NaN for these (a zero times an overflowing power of ten), which read as out
// of range; the fuzzer found 0e400 refused.
TEST(ReadSettings, ZeroWithALargeExponentIsZero) {
    const std::string text = "{\"a\": [0e400, -0.0e999, 0.000E+1000000]}";
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{7}, ordwell::detail::read_buffer_size}) {
        auto r = read_through_buffer(text, size);
        ASSERT_TRUE(r) << r.error().text() << ", buffer " << size;
        for (const auto& item : r->at("a").as_array())
            EXPECT_EQ(item.as_double(), 0.0) << "buffer " << size;
    }
}

TEST(ReadSettings, ExtraDataAfterALongRunOfWhitespace) {
    const std::string text = "{}" + std::string(70000, ' ') + "\n x";
    auto r = read_through_buffer(text, ordwell::detail::read_buffer_size);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "t.json:2:2: extra data");
}

TEST(RecursiveExtend, MergeExample) {
    json::value target = j(R"({"a": [1], "b": {"x": 1, "y": 2}, "c": 1})");
    json::value source = j(R"({"a": [2], "b": {"y": 3}, "c": {"z": 0}, "d": null})");
    ordwell::recursive_extend(target.as_object(), std::move(source.as_object()));
    EXPECT_EQ(target, j(R"({"a": [1, 2], "b": {"x": 1, "y": 3}, "c": {"z": 0}, "d": null})"));
}

TEST(RecursiveExtend, OtherKindsReplaceWhole) {
    json::value target = j(R"({"a": {"x": 1}, "b": [1], "c": "s", "d": 1, "e": [1, 1]})");
    json::value source = j(R"({"a": [2], "b": {"y": 2}, "c": null, "d": 2.5, "e": [1]})");
    ordwell::recursive_extend(target.as_object(), std::move(source.as_object()));
    EXPECT_EQ(target, j(R"({"a": [2], "b": {"y": 2}, "c": null, "d": 2.5, "e": [1, 1, 1]})"));
}

TEST(RecursiveExtend, MovesTheIncomingValues) {
    const std::string long_text(100, 'x'); // past any small-string buffer
    json::value target = j(R"({"list": ["old"], "obj": {}})");
    json::object source;
    source["new"] = long_text;
    source["list"] = json::array{json::string(long_text)};
    source["obj"] = json::object{{"deep", long_text}};
    const char* new_data = source["new"].as_string().data();
    const char* list_data = source["list"].as_array()[0].as_string().data();
    const char* deep_data = source["obj"].as_object()["deep"].as_string().data();
    ordwell::recursive_extend(target.as_object(), std::move(source));
    EXPECT_EQ(target.at("new").as_string().data(), new_data);
    EXPECT_EQ(target.at("list").as_array()[1].as_string().data(), list_data);
    EXPECT_EQ(target.at("obj").at("deep").as_string().data(), deep_data);
}

TEST(Load, ConfigOptionChoosesTheFiles) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file_name;
        std::string_view outcome; // the document, or the error's text
    };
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
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_TRUE(ordwell::test::document_or_error(r, cfg.value, c.outcome)) << shown;
        if (r) {
            EXPECT_EQ(&r->get(), &cfg);
        }
    }
}

TEST(Load, StopsAtTheFirstFailingFileKeepingTheEarlierOnes) {
    Config cfg;
    cfg.set_args_map(
        command_line({"-c", "valid/settings.json", "invalid/empty.json", "valid/second.json"}));
    auto r = cfg.load_from_args();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid/empty.json:1:1: incomplete JSON");
    EXPECT_EQ(cfg.value, j(R"({"out":"a.txt","delay":[1,2],"nested":{"x":1,"y":2}})"));
}

TEST(Load, LaterArgsMapReplacesTheEarlierOne) {
    Config cfg;
    cfg.set_args_map(command_line({"-c", "missing.json"}));
    cfg.set_args_map(command_line({}));
    EXPECT_TRUE(cfg.load_from_args());
}

TEST(Startup, FromAGivenCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file_name;
        std::string_view outcome; // the document, or the error's text
    };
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
        {{"a", "b"}, std::nullopt, "multiple values for key \"\""},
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
        EXPECT_TRUE(ordwell::test::document_or_error(r, r ? r->value : nullptr, c.outcome))
            << shown;
    }
}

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

std::string bytes(const std::u8string& s) {
    return {s.begin(), s.end()};
}

TEST(PathFromUtf8, KeepsTheCharacters) {
    const auto p = ordwell::path_from_utf8("dir/caf\xC3\xA9.json");
    EXPECT_EQ(bytes(p.u8string()), "dir/caf\xC3\xA9.json");
    EXPECT_EQ(bytes(p.filename().u8string()), "caf\xC3\xA9.json");
}

} // namespace
