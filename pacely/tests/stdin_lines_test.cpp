/*
 * Tests the path from a blocking reader to whole lines: `start_reading` pushes chunks into a
 * ChunkQueue, and a QueueSource takes them out for a LineReader. Scripted reads stand in for
 * standard input. The other tests use the queue or its source directly, to check a stop, a reader
 * that has gone and a buffer smaller than a chunk.
 */
#include "input/stdin_lines.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

// Hands out `parts` one read each, then the end or `error`.
auto reads_of(std::vector<std::string> parts, boost::system::error_code error = {}) {
    // The position is shared, so copies of the returned callable go on with one script instead of
    // each starting over. A part must fit the buffer and must not be empty, since a read of 0
    // bytes means the end.
    auto next = std::make_shared<std::size_t>(0);
    return [parts = std::move(parts), next,
            error](std::span<char> buffer) -> boost::system::result<std::size_t> {
        if (*next == parts.size()) {
            if (error)
                return error;
            return std::size_t{0};
        }
        const std::string& part = parts[(*next)++];
        std::copy(part.begin(), part.end(), buffer.begin());
        return part.size();
    };
}

// `failure` is set only on an error, so after a clean end it keeps the caller's value.
std::vector<std::string> all_lines(LineReader& lines, boost::system::error_code* failure) {
    std::vector<std::string> out;
    for (;;) {
        auto line = lines.next_line();
        if (!line) {
            *failure = line.error();
            return out;
        }
        if (!*line)
            return out;
        out.emplace_back(**line);
    }
}

TEST(StdinSource, LinesCrossChunksAndComeWholeInOrder) {
    // More chunks than the queue holds, so the reading thread waits for the reader too.
    std::vector<std::string> parts{"one\ntw", "o\n", "three"};
    std::vector<std::string> want{"one", "two"};
    for (int i = 0; i < 50; ++i) {
        // Inserting before the last part keeps "three" at the end, where it has no newline and
        // must still come out as a line.
        parts.insert(parts.end() - 1, "line " + std::to_string(i) + "\r\n");
        want.push_back("line " + std::to_string(i));
    }
    want.push_back("three");
    auto queue = std::make_shared<ChunkQueue>();
    start_reading(queue, reads_of(parts));
    LineReader lines(std::make_unique<QueueSource>(queue, std::stop_token{}));
    boost::system::error_code failure;
    EXPECT_EQ(all_lines(lines, &failure), want);
    EXPECT_FALSE(failure);
}

TEST(StdinSource, AReadErrorComesAfterTheBytesBeforeIt) {
    const auto broken = boost::system::errc::make_error_code(boost::system::errc::io_error);
    auto queue = std::make_shared<ChunkQueue>();
    start_reading(queue, reads_of({"a\nb\n"}, broken));
    LineReader lines(std::make_unique<QueueSource>(queue, std::stop_token{}));
    boost::system::error_code failure;
    EXPECT_EQ(all_lines(lines, &failure), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(failure, broken);
}

// Nothing is pushed into this queue, so only the stop can end the read.
TEST(StdinSource, AStopEndsAWaitingRead) {
    auto queue = std::make_shared<ChunkQueue>();
    std::stop_source stop;
    stop.request_stop();
    QueueSource source(queue, stop.get_token());
    char buffer[16];
    const auto got = source.read(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), boost::asio::error::operation_aborted);
}

// Ten pushes with nobody to empty the queue: each must return false at once instead of waiting for
// room.
TEST(StdinSource, PushesAfterTheReaderHasGoneAreDropped) {
    auto queue = std::make_shared<ChunkQueue>();
    { QueueSource source(queue, std::stop_token{}); }
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(queue->push("more\n"));
}

TEST(StdinSource, PopTakesAtMostTheBufferAndKeepsTheRest) {
    ChunkQueue queue;
    ASSERT_TRUE(queue.push("abcdef"));
    char buffer[4];
    // The callable tells `pop` whether to stop waiting; here it doesn't.
    const auto never = [] { return false; };
    ASSERT_EQ(queue.pop(buffer, never).value(), 4U);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // The two bytes left are returned at once, without waiting to fill the buffer.
    ASSERT_EQ(queue.pop(buffer, never).value(), 2U);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    // An empty chunk marks the end of the input, which `pop` reports as 0 bytes.
    ASSERT_TRUE(queue.push(""));
    EXPECT_EQ(queue.pop(buffer, never).value(), 0U);
}

} // namespace
} // namespace pacely
