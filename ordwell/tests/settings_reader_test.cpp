/*
 * Feeds settings texts to read_settings through real files and compares the value or the exact
 * error text. read_through_buffer writes the text to a TempFile, opens it and reads it with a
 * chosen buffer size. Small sizes split keys, numbers and multi-byte characters between reads, so
 * the tests show that neither values nor error positions depend on where a read ends.
 */
#include "settings_reader.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "os.hpp"
#include "test_support.hpp"

namespace {

namespace json = boost::json;
using ordwell::test::nested_arrays;

// A file with the given bytes in the temporary folder, removed again at the end of the test.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        // The counter keeps files made by one process apart, even when their bytes and so their
        // hashes are equal.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("ordwell_test_" + std::to_string(counter++) + "_" +
                 std::to_string(std::hash<std::string_view>{}(bytes)) + ".json");
        // Binary mode stops newline translation, which would change the bytes under test. The
        // stream closes when the constructor returns, so the data is written out before anyone
        // opens the path.
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        // The error_code overload reports failure without throwing, as a destructor must not let
        // an exception out.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the same file a second time, or while the other object still needs it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

ordwell::Result<json::value> read_through_buffer(std::string_view text, std::size_t buffer_size) {
    // Declared before the FILE handle so that it is destroyed after it: the file is closed first
    // and then removed.
    TempFile file(text);
    auto opened = ordwell::detail::open_for_reading(file.path());
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(opened.has_value());
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(*opened, &std::fclose);
    return ordwell::detail::read_settings(f.get(), "t.json", ordwell::detail::TopLevel::Object,
                                          buffer_size);
}

struct BufferCase {
    std::string text;
    // The exact error, empty when the text reads as the document Boost.JSON parses from it.
    std::string_view error;
};

TEST(ReadSettings, SameValueAndSameErrorWhateverTheBufferSize) {
    // Positions are line and column, both from 1. In nested_arrays(128) the opening {"a": takes 6
    // columns and 127 brackets follow, so the last bracket, at level 128, is in column 6 + 127 =
    // 133. The number out of range is reported at its first digit, however many reads it was
    // spread over.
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
        // With size 1 no two bytes arrive together, so even the two bytes of \xC3\xA9 come in
        // separate reads.
        for (const std::size_t size : {1, 2, 3, 7, 64, 65536}) {
            auto r = read_through_buffer(c.text, size);
            if (c.error.empty()) {
                ASSERT_TRUE(r) << size << ": " << r.error().text();
                EXPECT_EQ(*r, json::parse(c.text)) << size;
            } else {
                ASSERT_FALSE(r) << size;
                EXPECT_EQ(r.error().text(), c.error) << size;
            }
        }
    }
    // Keys and strings that arrive in parts, repeated: the last value replaces the first.
    for (const std::size_t size : {1, 2, 3, 7, 64, 65536}) {
        // The second "long key" must replace the whole first object, so x may not survive beside
        // y. The same key inside n belongs to another object and is no duplicate.
        auto k = read_through_buffer(
            R"({"long key": {"x": "one"}, "long key": {"y": "two two"}, "n": [{"long key": 1}]})",
            size);
        ASSERT_TRUE(k) << size << ": " << k.error().text();
        EXPECT_EQ(*k, json::parse(R"({"long key": {"y": "two two"}, "n": [{"long key": 1}]})"))
            << size;
    }
}

// Boost 1.81's own conversion is one unit in the last place off for these.
TEST(ReadSettings, DoublesAreTheNearestToTheirDigits) {
    const std::string text = "{\"a\": [2.7715077941825975e-163, 2.2790121708605243e+274, "
                             "8.445496795513091e-50, 0.1, -1.5e300]}";
    // The compiler turns the same digits into doubles, and the comparison below is exact, so an
    // error in the last place fails.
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
    // These must come out as doubles, not integers, because as_double does not convert. The
    // negative zero passes since -0.0 == 0.0.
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

} // namespace
