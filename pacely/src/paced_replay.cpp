/*
 * Replays a file to standard output line by line, with a random pause after each line.
 * read_file_with_pause builds the reader, sink, timer and random source in its own coroutine
 * frame, where they outlive the loop in replay_with_pause that borrows them.
 */
#include "paced_replay.hpp"

#include <stdexcept>
#include <utility>

#include <boost/asio/this_coro.hpp>

namespace pacely {

std::uint64_t RandomPauses::draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) {
    // Tested first because uniform_int_distribution has undefined behaviour when the lower bound
    // exceeds the upper.
    if (min_ms > max_ms)
        throw std::invalid_argument("pause range " + std::to_string(min_ms) + " to " +
                                    std::to_string(max_ms) + " is empty");
    if (min_ms == max_ms)
        return min_ms;
    // Both bounds can be drawn.
    std::uniform_int_distribution<std::uint64_t> range(min_ms, max_ms);
    return range(device_);
}

boost::asio::awaitable<ReplayResult> replay_with_pause(LineReader& lines,
                                                       const std::string& subject, LineSink& out,
                                                       Waiter& waiter, PauseSource& pauses,
                                                       std::uint64_t min_ms, std::uint64_t max_ms) {
    for (;;) {
        auto line = lines.next_line();
        // The outer result tells a failed read; the optional inside it is empty at the end of the
        // input.
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line)
            co_return ReplayResult{};
        if (auto ec = out.write_line({}, **line))
            co_return ReplayError{ec, std::string(out.name())};
        co_await waiter.wait(WaitTime{pauses.draw_ms(min_ms, max_ms)});
    }
}

// The path is taken by value so that the coroutine's frame keeps its own copy across suspensions.
boost::asio::awaitable<ReplayResult>
read_file_with_pause(std::filesystem::path file_path, std::uint64_t min_ms, std::uint64_t max_ms) {
    const std::string subject = display_name(file_path);
    auto lines = LineReader::open(file_path);
    if (!lines)
        co_return ReplayError{lines.error(), subject};
    StreamSink out(platform::StdStream::Out);
    TimerWaiter waiter(co_await boost::asio::this_coro::executor);
    RandomPauses pauses;
    co_return co_await replay_with_pause(*lines, subject, out, waiter, pauses, min_ms, max_ms);
}

} // namespace pacely
