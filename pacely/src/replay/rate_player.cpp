#include "replay/rate_player.hpp"

#include <optional>

#include "output/line_stamp.hpp"

namespace pacely {

boost::asio::awaitable<ReplayResult> replay_with_pauses(LineReader& lines,
                                                        const std::string& subject, LineSink& out,
                                                        Waiter& waiter, LinePauses& pauses,
                                                        bool whole_blocks) {
    // Lines due together are held back by a batching sink and go out before anything that may
    // wait: a pause, a read of more input, the end.
    for (;;) {
        if (const auto block = whole_blocks ? lines.next_block() : std::string_view();
            !block.empty()) {
            if (auto ec = out.write_lines(block))
                co_return ReplayError{ec, std::string(out.name())};
            if (!waiter.completes_at_once(WaitTime{})) {
                if (auto ec = out.flush())
                    co_return ReplayError{ec, std::string(out.name())};
                co_await waiter.wait(WaitTime{});
            }
            continue;
        }
        if (!lines.has_whole_line())
            if (auto ec = out.flush())
                co_return ReplayError{ec, std::string(out.name())};
        auto line = lines.next_line();
        if (!line || !*line)
            if (auto ec = out.flush())
                co_return ReplayError{ec, std::string(out.name())};
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line)
            co_return ReplayResult{};
        if (auto ec = out.write_line({}, **line)) {
            if (ec == LineStampErrc::not_object)
                co_return ReplayError{ec, subject, 0,
                                      "line " + std::to_string(lines.line_number()) +
                                          " is not a JSON object, which a json stamp needs"};
            co_return ReplayError{ec, std::string(out.name())};
        }
        const WaitTime pause = pauses.after_line((*line)->size() + 1);
        if (!waiter.completes_at_once(pause)) {
            if (auto ec = out.flush())
                co_return ReplayError{ec, std::string(out.name())};
            co_await waiter.wait(pause);
        }
    }
}

RatePlayer::RatePlayer(const PausePlan& plan, Late late, Lateness* lateness,
                       std::uint64_t first_line, std::uint64_t every,
                       std::optional<std::chrono::steady_clock::time_point> schedule_start,
                       bool json_stamp)
    : paced_(plan.rate || plan.byte_rate), late_(late), lateness_(lateness),
      first_line_(first_line), every_(every), schedule_start_(schedule_start),
      // A json stamp's error names the line it could not go on, so its lines go one by one.
      whole_blocks_(!paced_ && !plan.shape && plan.delay_max_ms == 0 && !json_stamp),
      pauses_(plan) {}

Waiter& RatePlayer::line_waiter(WaiterStack& task_waiters, boost::asio::any_io_executor executor,
                                const TaskTiming& timing) {
    // Other pauses are counted from the last, as always.
    if (!paced_)
        return task_waiters.waiter();
    time_.emplace(executor);
    rate_.emplace(*time_, late_, lateness_);
    if (schedule_start_)
        rate_->start_from(*schedule_start_);
    on_rate_.emplace(*rate_, timing);
    return on_rate_->waiter();
}

ReplayResult RatePlayer::start_pass(LineReader& lines, const std::string&, bool first) {
    if (!first && !paced_)
        pauses_.restart();
    lines.keep_every(first_line_, every_);
    return {};
}

boost::asio::awaitable<ReplayResult> RatePlayer::play(LineReader& lines, const std::string& subject,
                                                      LineSink& out, LineSink&, Waiter& waiter) {
    // Handed on rather than awaited: a frame of its own would be one more for every connection.
    return replay_with_pauses(lines, subject, out, waiter, pauses_, whole_blocks_);
}

} // namespace pacely
