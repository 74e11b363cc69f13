#include "replay/script_player.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace pacely {

std::optional<TimedLine> split_timed_line(std::string_view line) noexcept {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::string_view message = line.substr(comma + 1);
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
            elapsed_millis = std::max(elapsed_millis, millis);
        } else {
            ec = err.write_line("Invalid line format: ", **line);
        }
        if (ec)
            co_return ReplayError{ec, std::string(err.name())};
    }
}

boost::asio::awaitable<ReplayResult> replay_script2(LineReader& lines, const std::string& subject,
                                                    LineSink& out, LineSink& err, Waiter& waiter) {
    // As in the first format, a time that goes back is written at once and the latest time so far
    // is where the next wait starts; a +DELTA counts from the line before, whatever its time.
    WaitTime latest;
    WaitTime previous;
    std::string message;
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line)
            co_return ReplayResult{};
        const ScriptEntry entry = read_script_line(**line);
        if (entry.kind == ScriptEntry::Kind::Skipped)
            continue;
        if (entry.kind == ScriptEntry::Kind::Malformed) {
            if (auto ec = err.write_line("Invalid line format: ", shown_script_line(**line)))
                co_return ReplayError{ec, std::string(err.name())};
            continue;
        }
        WaitTime at = entry.time.time;
        if (entry.time.relative) {
            at = previous;
            if (!add_wait(at, entry.time.time))
                at = longest_wait;
        }
        previous = at;
        const WaitTime wait = wait_between(latest, at);
        latest = std::max(latest, at);
        if (!waiter.completes_at_once(wait))
            co_await waiter.wait(wait);
        LineSink& sink = entry.stream == ScriptStream::Out ? out : err;
        const bool line_end = decode_message(entry.message, message);
        boost::system::error_code ec;
        if (line_end)
            ec = sink.write_line({}, message);
        else if (!message.empty())
            ec = sink.write_chunk(message);
        if (ec)
            co_return ReplayError{ec, std::string(sink.name())};
    }
}

ReplayResult ScriptPlayer::start_pass(LineReader& lines, const std::string& subject, bool) {
    second_ = format_ == ScriptFormat::Second;
    if (second_)
        return {};
    auto first = lines.next_line();
    if (!first)
        return ReplayError::of_read(first.error(), subject, lines.line_number());
    second_ = *first && **first == script2_marker;
    lines.give_back();
    return {};
}

boost::asio::awaitable<ReplayResult> ScriptPlayer::play(LineReader& lines,
                                                        const std::string& subject, LineSink& out,
                                                        LineSink& err, Waiter& waiter) {
    if (second_)
        co_return co_await replay_script2(lines, subject, out, err, waiter);
    co_return co_await replay_stepped(lines, subject, err, waiter);
}

} // namespace pacely
