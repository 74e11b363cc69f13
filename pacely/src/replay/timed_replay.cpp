#include "replay/timed_replay.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "replay/passes.hpp"

namespace pacely {

std::optional<TimedLine> split_timed_line(std::string_view line) noexcept {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view message = line.substr(comma + 1);
    // A second comma makes the whole line malformed instead of joining the message: "5,a" splits
    // into "5" and "a", but "5,a,b" gives none and replay_stepped prints it as an invalid line.
    if (message.find(',') != std::string_view::npos)
        return std::nullopt;
    return TimedLine{line.substr(0, comma), message};
}

std::uint64_t parse_time_field(std::string_view field) noexcept {
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty() ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t millis = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), millis);
    // Only digits are left here, so what fails is a number past 2^64 - 1. It counts as 0, which
    // makes its line due at once instead of holding up the replay.
    if (ec != std::errc{} || end != field.data() + field.size())
        return 0;
    return millis;
}

boost::asio::awaitable<ReplayResult> replay_stepped(LineReader& lines, const std::string& subject,
                                                    LineSink& err, Waiter& waiter) {
    // The schedule counts waits rather than reading a clock: each wait runs from the time of the
    // previous timed line.
    std::uint64_t elapsed_millis = 0;
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        // A read that succeeds without a line is the end of the script, so the pass ends without
        // an error.
        if (!*line)
            co_return ReplayResult{};
        boost::system::error_code ec;
        if (const auto timed = split_timed_line(**line)) {
            const std::uint64_t millis = parse_time_field(timed->time_field);
            // A time that goes back is written at once; later lines keep their own times.
            const std::uint64_t wait_ms = millis > elapsed_millis ? millis - elapsed_millis : 0;
            if (!waiter.completes_at_once(WaitTime{wait_ms}))
                co_await waiter.wait(WaitTime{wait_ms});
            ec = err.write_line({}, timed->message);
            // Taking the larger time keeps the schedule from going back: times 100, 300, 200, 350
            // wait 100, 200, 0 and 50 ms. Storing 200 as it stands would make the last wait 150.
            elapsed_millis = std::max(elapsed_millis, millis);
        } else {
            ec = err.write_line("Invalid line format: ", **line);
        }
        if (ec)
            co_return ReplayError{ec, std::string(err.name())};
    }
}

boost::asio::awaitable<ReplayResult> read_file_stepped(std::filesystem::path file_path,
                                                       TaskTiming timing, std::uint64_t repeat) {
    co_return co_await replay_file(std::move(file_path), platform::StdStream::Err,
                                   std::move(timing), repeat, replay_stepped);
}

} // namespace pacely
