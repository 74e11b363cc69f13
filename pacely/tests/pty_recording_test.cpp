/*
 * Tests how a recording's terminal settings are read from the command line: the COLSxROWS text,
 * the --pty and --size options, and the size a request yields. Tables of good and bad input drive
 * the parsers, and bad arguments are checked down to the exact error text.
 */
#include "record/pty_recording.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record/record_command.hpp"

namespace pacely {
namespace {

struct SizeCase {
    std::string_view text;
    // 0 when the text is no size.
    int cols;
    int rows;
};

// Both numbers must lie between 1 and 9999. Leading zeros are accepted, so "080x024" is 80 by 24,
// but signs, spaces, a capital X and trailing text are refused.
constexpr SizeCase size_cases[] = {
    {"80x24", 80, 24},   {"132x43", 132, 43}, {"1x1", 1, 1},    {"9999x9999", 9999, 9999},
    {"080x024", 80, 24}, {"0x24", 0, 0},      {"80x0", 0, 0},   {"10000x24", 0, 0},
    {"80X24", 0, 0},     {"80x", 0, 0},       {"x24", 0, 0},    {"", 0, 0},
    {" 80x24", 0, 0},    {"80x24 ", 0, 0},    {"+80x24", 0, 0}, {"-1x24", 0, 0},
    {"80x24x1", 0, 0},   {"8.0x24", 0, 0},    {"80*24", 0, 0},
};

TEST(TerminalSize, ParsesColsByRows) {
    for (const auto& c : size_cases) {
        const auto got = parse_terminal_size(c.text);
        // Zero can mark a refusal because no valid size has zero columns.
        if (c.cols == 0) {
            EXPECT_FALSE(got) << "'" << c.text << "'";
            continue;
        }
        ASSERT_TRUE(got) << "'" << c.text << "'";
        EXPECT_EQ(got->cols, c.cols) << "'" << c.text << "'";
        EXPECT_EQ(got->rows, c.rows) << "'" << c.text << "'";
        // Compares sizes, not texts, since "080x024" comes back as "80x24".
        EXPECT_EQ(parse_terminal_size(terminal_size_text(*got)), got);
    }
}

TEST(TerminalSize, TextIsColsByRows) {
    EXPECT_EQ(terminal_size_text({132, 43}), "132x43");
}

struct PtyArgsCase {
    std::vector<std::string> words;
    // The error's text, or empty when the words are a request.
    std::string error;
    // Not looked at when error is set, and neither is size.
    bool pty;
    std::optional<platform::TerminalSize> size;
};

// --size is refused without --pty, even when its value is good. As the last word it has no value
// to take, which is a different error from a malformed value.
const PtyArgsCase pty_args_cases[] = {
    {{"-o", "a.cast", "ls"}, "", false, std::nullopt},
    {{"--pty", "-o", "a.cast", "ls"}, "", true, std::nullopt},
    {{"--pty", "--size", "132x43", "-o", "a.cast", "ls"},
     "",
     true,
     platform::TerminalSize{132, 43}},
    // After the command's name, the words are its own.
    {{"-o", "a.cast", "ls", "--pty"}, "", false, std::nullopt},
    {{"--pty", "--size", "0x24", "-o", "a", "ls"},
     "--size \"0x24\" is not COLSxROWS, two whole numbers from 1 to 9999",
     false,
     std::nullopt},
    {{"--pty", "--size", "80x", "-o", "a", "ls"},
     "--size \"80x\" is not COLSxROWS, two whole numbers from 1 to 9999",
     false,
     std::nullopt},
    {{"--pty", "-o", "a", "--size"}, "--size needs COLSxROWS", false, std::nullopt},
    {{"--size", "80x24", "-o", "a", "ls"}, "--size needs --pty", false, std::nullopt},
};

TEST(RecordArgs, PtyAndSize) {
    for (const auto& c : pty_args_cases) {
        const std::string shown = ::testing::PrintToString(c.words);
        const auto got = parse_record_args(c.words);
        if (!c.error.empty()) {
            // ASSERT, not EXPECT, because error() below may only be read when there is no value.
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error().text, c.error) << shown;
            continue;
        }
        // The streamed message is evaluated only if the assertion fails, so error() is not called
        // on a good result.
        ASSERT_TRUE(got) << shown << ": " << got.error().text;
        EXPECT_EQ(got->pty, c.pty) << shown;
        EXPECT_EQ(got->size, c.size) << shown;
    }
}

TEST(RecordingSize, GivenSizeWins) {
    RecordRequest request;
    request.pty = true;
    // Sets an explicit size on a --pty request; recording_size must return it unchanged.
    request.size = platform::TerminalSize{100, 30};
    EXPECT_EQ(recording_size(request), (platform::TerminalSize{100, 30}));
}

} // namespace
} // namespace pacely
