/*
 * Checks how a byte stream is cut into lines, mostly by running one table of inputs through each
 * way of reading: line by line, in blocks, from a source that delivers small pieces, and from a
 * text held in memory. Two helpers drain a reader into the same result type, so the expected lines
 * and the number of a bad line apply to both. The other tests cover read errors, where views
 * point, giving a line back, the size of blocks, and opening or loading files.
 */
#include "input/line_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

using testing::reader_over;

// The table's long inputs are built from this size, so they stay on the buffer's edges if it
// changes.
constexpr std::size_t buf = LineReader::buffer_size;

// `error_line` stays 0 when reading ends without an error, which lets it be compared directly with
// `invalid_line` in the table.
struct ReadAll {
    std::vector<std::string> lines;
    boost::system::error_code error;
    std::uint64_t error_line = 0;
};

// `next_line` has three outcomes: an error, an empty optional at the end, or a view of a line. An
// empty line is a view of length 0 and does not end the loop.
ReadAll read_all(LineReader reader) {
    ReadAll got;
    for (;;) {
        auto line = reader.next_line();
        if (!line) {
            // The line number is taken right after the failure, when it names the line that
            // failed. An error finishes the reader too, so the call after the loop must report the
            // end and not the error again.
            got.error = line.error();
            got.error_line = reader.line_number();
            break;
        }
        if (!*line)
            break;
        // The view is copied at once, because the next call may refill the buffer it points into.
        got.lines.emplace_back(**line);
    }
    // A finished reader stays finished.
    EXPECT_EQ(reader.next_line().value(), std::nullopt);
    return got;
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// For a bad line, `lines` holds just what comes before it; nothing after it is delivered.
struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    // The line that is not UTF-8, or 0 when all are.
    std::uint64_t invalid_line = 0;
};

// The table is built at the first call and then shared, as several tests walk through it many
// times.
const std::vector<LineCase>& line_cases() {
    // The sizes put the critical byte on an edge. In the split character case `ab` and its LF take
    // 3 bytes and the run takes buf - 4, so E2 is the last byte of the first buffer and 9C 93 come
    // with the next fill. In the CR case buf - 1 letters leave the CR as the last byte, and
    // whether it belongs to a line end is known only after a refill.
    static const std::vector<LineCase> cases = {
        {"empty file", "", {}},
        {"one line without LF", "only", {"only"}},
        {"one line with LF", "only\n", {"only"}},
        {"CR LF ends", "a\r\nb\r\n", {"a", "b"}},
        {"two CRs keep one", "a\r\r\n", {"a\r"}},
        {"final CR without LF stays", "a\nb\r", {"a", "b\r"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"empty lines", "\n\nx\n\n", {"", "", "x", ""}},
        {"lone CR line", "\r\n", {""}},
        {"spaces and tabs unchanged", " \ta b\t \n", {" \ta b\t "}},
        {"byte-order mark stays",
         "\xEF\xBB\xBF"
         "first\nsecond",
         {"\xEF\xBB\xBF"
          "first",
          "second"}},
        {"multi-byte UTF-8",
         "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E\n",
         {"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E"}},
        {"third line not UTF-8", "one\ntwo\nth\xFFree\nfour\n", {"one", "two"}, 3},
        {"first line not UTF-8", "\xC0\x80\n", {}, 1},
        {"line not UTF-8 after a CR LF", "a\nb\r\nc\nd\ne\xFF\nf\n", {"a", "b", "c", "d"}, 5},
        {"lead byte cut off by the LF, after lines with characters",
         "\xC3\xA9\nok \xE2\x9C\x93\n\xC3\nafter\n",
         {"\xC3\xA9", "ok \xE2\x9C\x93"},
         3},
        {"bad byte after a long run of ASCII lines",
         repeat('a', 40) + "\n" + repeat('b', 40) + "\n" + repeat('c', 33) + "\xFF\n",
         {repeat('a', 40), repeat('b', 40)},
         3},
        {"final line without LF not UTF-8", "ok\n\xE2\x82", {"ok"}, 2},
        {"line of buffer size", repeat('a', buf) + "\nb\n", {repeat('a', buf), "b"}},
        {"line one under buffer size", repeat('a', buf - 1) + "\nb", {repeat('a', buf - 1), "b"}},
        {"line one over buffer size", repeat('a', buf + 1) + "\nb", {repeat('a', buf + 1), "b"}},
        {"line over several buffers",
         "x\n" + repeat('l', 3 * buf + 17) + "\r\ny\n",
         {"x", repeat('l', 3 * buf + 17), "y"}},
        {"long final line without LF", repeat('z', 2 * buf + 5), {repeat('z', 2 * buf + 5)}},
        {"CR as the buffer's last byte",
         repeat('c', buf - 1) + "\r\nnext\n",
         {repeat('c', buf - 1), "next"}},
        {"CR at the end of a long line's buffer",
         repeat('c', 2 * buf - 1) + "\r\n",
         {repeat('c', 2 * buf - 1)}},
        {"character split across a refill",
         "ab\n" + repeat('e', buf - 4) + "\xE2\x9C\x93\n",
         {"ab", repeat('e', buf - 4) + "\xE2\x9C\x93"}},
        {"character split across a long line's refill",
         repeat('f', buf - 1) + "\xE2\x9C\x93" + repeat('f', 10) + "\n",
         {repeat('f', buf - 1) + "\xE2\x9C\x93" + repeat('f', 10)}},
        {"invalid sequence split across a refill",
         "ab\n" + repeat('g', buf - 4) + "\xE2x\n",
         {"ab"},
         2},
        {"invalid sequence split across a long line's refill",
         "ok\n" + repeat('h', buf - 1) + "\xF0\x9F" + "x\n",
         {"ok"},
         2},
    };
    return cases;
}

// Short reads from a pipe must not change the lines, so each case is also read in small pieces.
constexpr std::size_t chunk_sizes[] = {buf, 1, 7, buf / 2 + 3};

TEST(LineReader, SplitsLinesAsTheTableSays) {
    for (const auto& c : line_cases()) {
        // Reads of one byte put a border between each pair of bytes, so CR LF pairs and characters
        // are split everywhere. The full size leaves the splitting to the buffer alone.
        for (const std::size_t chunk : chunk_sizes) {
            const ReadAll got = read_all(reader_over(c.input, chunk));
            EXPECT_EQ(got.lines, c.lines) << c.name << ", reads of " << chunk;
            if (c.invalid_line == 0) {
                EXPECT_FALSE(got.error) << c.name << ", reads of " << chunk;
            } else {
                EXPECT_EQ(got.error, boost::system::errc::illegal_byte_sequence)
                    << c.name << ", reads of " << chunk;
                EXPECT_EQ(got.error_line, c.invalid_line) << c.name << ", reads of " << chunk;
            }
        }
    }
}

// Blocks where the reader gives them, the lines between them one at a time, as a replay at zero
// pause takes them.
ReadAll read_all_blocks(LineReader reader) {
    ReadAll got;
    for (;;) {
        // An empty block does not mean the end. It means that the next line has to come from
        // `next_line`, which can refill the buffer, drop a CR or report a bad line.
        const std::string_view block = reader.next_block();
        if (!block.empty()) {
            EXPECT_EQ(block.back(), '\n');
            // A block is handed out as it lies in memory, so a line ending in CR LF cannot be part
            // of it.
            EXPECT_EQ(block.find("\r\n"), std::string_view::npos);
            std::uint64_t lines = 0;
            for (std::string_view rest = block; !rest.empty(); ++lines) {
                // An LF is always found, because the block was just checked to end with one.
                const std::size_t lf = rest.find('\n');
                got.lines.emplace_back(rest.substr(0, lf));
                rest.remove_prefix(lf + 1);
            }
            // After a block the line number is that of its last line, so it equals the count of
            // lines collected so far, whichever call gave them.
            EXPECT_EQ(reader.line_number(), got.lines.size());
            continue;
        }
        auto line = reader.next_line();
        if (!line) {
            got.error = line.error();
            got.error_line = reader.line_number();
            break;
        }
        if (!*line)
            break;
        got.lines.emplace_back(**line);
    }
    EXPECT_TRUE(reader.next_block().empty());
    return got;
}

TEST(LineReader, BlocksHoldTheLinesTheTableSays) {
    // A buffer of 16 bytes is shorter than many lines of the table, so even short cases go through
    // the path for lines that outgrow the buffer.
    for (const std::size_t size : {std::size_t{16}, buf, LineReader::block_buffer_size}) {
        for (const auto& c : line_cases()) {
            for (const std::size_t chunk : chunk_sizes) {
                const ReadAll got = read_all_blocks(
                    LineReader(std::make_unique<testing::StringSource>(c.input, chunk), size));
                const auto where = std::string(c.name) + ", buffer of " + std::to_string(size) +
                                   ", reads of " + std::to_string(chunk);
                EXPECT_EQ(got.lines, c.lines) << where;
                // This is compared for good inputs too, where both sides must be 0.
                EXPECT_EQ(got.error_line, c.invalid_line) << where;
                if (c.invalid_line != 0) {
                    EXPECT_EQ(got.error, boost::system::errc::illegal_byte_sequence) << where;
                }
            }
        }
    }
}

TEST(LineReader, ABlockEndsAtTheBufferLastLfAndBeforeWhatNextLineChanges) {
    struct Case {
        std::string input;
        std::size_t chunk;
        std::vector<std::string> blocks;
    };
    // The first line is read by next_line, which fills the buffer.
    const Case cases[] = {
        {"x\na\nb\nc\npart", buf, {"a\nb\nc\n"}},
        // A read that stops inside a line leaves it to next_line.
        {"x\na\nbb\ncc\n", 4, {"a\n"}},
        {"x\na\nb\r\nc\n", buf, {"a\n", "c\n"}},
        {"x\na\nb\xFF\nc\n", buf, {"a\n"}},
    };
    // With reads of 4 bytes the second case goes like this: `next_line` takes x from the first
    // read, and a with its LF is left as a block. The next read ends after the first c, so bb and
    // then cc are given by `next_line` and no further block appears.
    for (const Case& c : cases) {
        LineReader reader(std::make_unique<testing::StringSource>(c.input, c.chunk));
        std::vector<std::string> blocks;
        for (;;) {
            if (const std::string_view block = reader.next_block(); !block.empty()) {
                blocks.emplace_back(block);
                continue;
            }
            auto line = reader.next_line();
            // The bad byte in the last case ends the loop here, so the c after it must not show up
            // as a block.
            if (!line || !*line)
                break;
        }
        EXPECT_EQ(blocks, c.blocks) << c.input;
    }
}

TEST(LineReader, ReadErrorEndsTheLinesWithThatError) {
    const auto eio = boost::system::errc::make_error_code(boost::system::errc::io_error);
    // The source gives its bytes three at a time and then fails. The text `partial` has arrived by
    // then, but it is not passed on as a line, since its end was never seen.
    const ReadAll got = read_all(reader_over("a\nb\npartial", 3, eio));
    EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(got.error, eio);
    EXPECT_EQ(got.error_line, 3U);
}

TEST(LineReader, ShortLinesAreViewsIntoOneBuffer) {
    // Lines that fit the buffer are handed out without copying: consecutive lines are adjacent.
    LineReader reader = reader_over("one\ntwo\n");
    const std::string_view first = *reader.next_line().value();
    const char* first_data = first.data();
    const std::string_view second = *reader.next_line().value();
    // `one` and its LF take 4 bytes. A copy of either line would break this distance.
    EXPECT_EQ(second.data(), first_data + 4);
}

TEST(LineReader, ALineGivenBackComesAgainWithItsNumber) {
    // A line longer than the buffer too, which lives outside it.
    const std::string long_line(LineReader::buffer_size * 2 + 3, 'x');
    // The long line is put together from many reads at the small sizes, and it must still be there
    // after it was given back.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, LineReader::buffer_size}) {
        LineReader reader = reader_over(long_line + "\nsecond", chunk);
        EXPECT_EQ(*reader.next_line().value(), long_line);
        reader.give_back();
        EXPECT_EQ(*reader.next_line().value(), long_line);
        // Giving back also takes back the count: the line read a second time is still number 1.
        EXPECT_EQ(reader.line_number(), 1U);
        EXPECT_EQ(*reader.next_line().value(), "second");
        // The last line has no LF, and it can be given back all the same.
        reader.give_back();
        EXPECT_EQ(*reader.next_line().value(), "second");
        EXPECT_EQ(reader.line_number(), 2U);
        EXPECT_EQ(reader.next_line().value(), std::nullopt);
        // At the end there is no line to give back.
        reader.give_back();
        EXPECT_EQ(reader.next_line().value(), std::nullopt);
    }
}

TEST(LineReader, ASharedTextGivesTheLinesAndBlocksTheTableSays) {
    for (const auto& c : line_cases()) {
        // Line ends with a CR are cut off in the view, not in the text. The text is const and
        // shared, so the later passes must find it unchanged.
        const auto text = std::make_shared<const std::string>(c.input);
        // Two readers of one text, read one after the other, each from its start.
        for (const bool blocks : {false, true, false}) {
            const ReadAll got =
                blocks ? read_all_blocks(LineReader(text)) : read_all(LineReader(text));
            EXPECT_EQ(got.lines, c.lines) << c.name << (blocks ? ", in blocks" : "");
            EXPECT_EQ(got.error_line, c.invalid_line) << c.name << (blocks ? ", in blocks" : "");
        }
    }
}

TEST(LineReader, ASharedTextsBlocksAreNoLargerThanABuffer) {
    std::string input;
    // Each line has 17 bytes, so the buffer size need not fall on a line end and a block may have
    // to stop short of it.
    while (input.size() < 3 * LineReader::block_buffer_size)
        input += "0123456789abcdef\n";
    LineReader reader(std::make_shared<const std::string>(input));
    std::size_t total = 0;
    // No call of `next_line` is needed first, as the text is in memory from the start. The size is
    // added after the check in the body.
    for (std::string_view block; !(block = reader.next_block()).empty(); total += block.size())
        EXPECT_LE(block.size(), LineReader::block_buffer_size);
    // The input has whole lines without CR, so the blocks alone must cover it to the last byte.
    EXPECT_EQ(total, input.size());
}

TEST(LineReader, ReadWholeGivesTheFileUpToItsLimit) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("pacely-read-whole-" +
                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "one\ntwo\n";
    }
    // The file has exactly 8 bytes, so a limit equal to the size still lets it through.
    auto whole = LineReader::read_whole(path, 8);
    ASSERT_TRUE(whole);
    ASSERT_NE(*whole, nullptr);
    EXPECT_EQ(**whole, "one\ntwo\n");
    auto over = LineReader::read_whole(path, 7);
    ASSERT_TRUE(over);
    // A file over the limit is a success with a null pointer, which callers must check before use.
    // Errors are left for files that cannot be read.
    EXPECT_EQ(*over, nullptr);
    std::filesystem::remove(path);
    EXPECT_EQ(LineReader::read_whole(path, 8).error(),
              boost::system::errc::no_such_file_or_directory);
}

TEST(LineReader, OpeningAMissingFileFails) {
    // The failure comes from `open` itself and does not wait for the first read.
    auto reader = LineReader::open("no such directory/no such file.txt");
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), boost::system::errc::no_such_file_or_directory);
}

} // namespace
} // namespace pacely
