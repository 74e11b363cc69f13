/*
 * Checks, with tables of input and expected output, how quoted(), quoted_bytes() and shown_name()
 * render text for a reader. One table serves the first two, because they must agree on valid
 * UTF-8. The loops use EXPECT_EQ, so one failing row does not hide the rows after it.
 */
#include <ordwell/quoted.hpp>

#include <string_view>

#include <gtest/gtest.h>

namespace {

using ordwell::quoted;

struct QuotedCase {
    std::string_view input;
    std::string_view quoted;
};

constexpr QuotedCase quoted_cases[] = {
    {"", R"("")"},
    {"logs/app.log", R"("logs/app.log")"},
    {R"(D:\logs\run.txt)", R"("D:\\logs\\run.txt")"},
    {R"(say "hi")", R"("say \"hi\"")"},
    {std::string_view("a\0b", 3), R"("a\0b")"},
    {"\t\r\n", R"("\t\r\n")"},
    {"with space", R"("with space")"},
    {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
     "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
    {"e\xCC\x81", R"("e\u{301}")"},
    {"\xCC\x81start", R"("\u{301}start")"},
    {"\xE0\xA4\xBE", R"("\u{93e}")"},
    {"\x07\x1B\x7F", R"("\u{7}\u{1b}\u{7f}")"},
    {"\xC2\x85", R"("\u{85}")"},
    {"\xC2\xA0", R"("\u{a0}")"},
    {"\xE2\x80\x8B", R"("\u{200b}")"},
    {"\xE2\x80\xA8", R"("\u{2028}")"},
    {"\xEE\x80\x80", R"("\u{e000}")"},
    {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
    {"\xEF\xBB\xBF", R"("\u{feff}")"},
};

TEST(QuotedForm, EscapesAsDescribed) {
    for (const auto& c : quoted_cases)
        EXPECT_EQ(quoted(c.input), c.quoted) << c.quoted;
}

// Text that is bytes shows each byte that is not UTF-8 as itself, the rest as quoted() has it.
constexpr QuotedCase bytes_cases[] = {
    {"caf\xFE\n", R"("caf\xfe\n")"},
    {"caf\xFF", R"("caf\xff")"},
    {"caf\xEF\xBF\xBD", "\"caf\xEF\xBF\xBD\""},
    {"\xC3", R"("\xc3")"},
    {"\xC3\xA9\xA9", "\"\xC3\xA9\\xa9\""},
    {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
    {"a\\x41", R"("a\\x41")"},
    {"\x07", R"("\u{7}")"},
};

TEST(QuotedForm, BytesThatAreNotUtf8ShowAsThemselves) {
    for (const auto& c : bytes_cases)
        EXPECT_EQ(ordwell::quoted_bytes(c.input), c.quoted) << c.quoted;
    // Valid text is quoted the same both ways.
    for (const auto& c : quoted_cases)
        EXPECT_EQ(ordwell::quoted_bytes(c.input), c.quoted) << c.quoted;
}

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

// A space alone brings no quotes, but an empty name gets them. A byte that is not UTF-8 becomes
// U+FFFD here, not the \x form of quoted_bytes().
TEST(ShownName, RawUnlessQuotingChangesIt) {
    for (const auto& c : shown_cases)
        EXPECT_EQ(ordwell::shown_name(c.name), c.shown) << c.shown;
}

} // namespace
