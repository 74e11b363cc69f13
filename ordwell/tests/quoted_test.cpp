#include <ordwell/quoted.hpp>

#include <string_view>

#include <gtest/gtest.h>

namespace {

struct ShownCase {
    std::string_view name;
    std::string_view shown;
};

// A name is shown as written unless quoting changes something in it.
constexpr ShownCase shown_cases[] = {
    {"app.log", "app.log"},
    {"logs/with space.txt", "logs/with space.txt"},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"", R"("")"},
    {"a\nb", R"("a\nb")"},
    {"\x1B]0;title\x07", R"("\u{1b}]0;title\u{7}")"},
    {std::string_view("a\0b", 3), R"("a\0b")"},
    {R"(D:\logs\run.txt)", R"("D:\\logs\\run.txt")"},
    {R"("quoted")", R"("\"quoted\"")"},
    {"e\xCC\x81", R"("e\u{301}")"},
    {"\xE2\x80\xAE", R"("\u{202e}")"},
    {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
};

TEST(ShownName, RawUnlessQuotingChangesIt) {
    for (const auto& c : shown_cases)
        EXPECT_EQ(ordwell::shown_name(c.name), c.shown) << c.shown;
}

} // namespace
