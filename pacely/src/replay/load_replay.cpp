#include "replay/load_replay.hpp"

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "input/stdin_lines.hpp"
#include "output/stopping_sink.hpp"
#include "replay/passes.hpp"
#include "stamps/stamp_rewriter.hpp"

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

boost::asio::awaitable<ReplayResult> read_with_load(LoadInput input, TaskTiming timing,
                                                    std::uint64_t repeat,
                                                    std::optional<TimeRewrite> rewrite) {
    const std::string subject = input.file
                                    ? ordwell::shown_name(ordwell::utf8_from_path(*input.file))
                                    : std::string(stdin_subject);
    auto executor = co_await boost::asio::this_coro::executor;
    StreamSink stream(platform::StdStream::Out, Batching::On);
    // Stamps go on after time_rewrite, so the rewriter never reads them as the line's time.
    std::optional<StampingSink> stamping;
    if (input.stamp && input.stamps != nullptr)
        stamping.emplace(stream, *input.stamp, *input.stamps, unix_now_ns, Batching::On);
    LineSink& stamped = stamping ? static_cast<LineSink&>(*stamping) : stream;
    std::optional<RewritingSink> rewriting;
    if (rewrite)
        rewriting.emplace(stamped, StampReader(), StampRewriter(*rewrite, timing.controls.speed));
    StoppingSink out(rewriting ? static_cast<LineSink&>(*rewriting) : stamped, timing.stop);
    PlannedPauses pauses(input.plan);
    // A rate keeps its own deadlines, one schedule across every pass; other pauses are counted
    // from the last, as always.
    const bool paced = input.plan.rate || input.plan.byte_rate;
    std::optional<SteadyPacingTime> time;
    std::optional<PacingWaiter> pacing;
    std::optional<WaiterStack> on_rate;
    // Also the waits between passes of a rate, which are no line of its schedule.
    WaiterStack counted(executor, timing);
    if (paced) {
        time.emplace(executor);
        pacing.emplace(*time, input.late, input.lateness);
        if (input.schedule_start)
            pacing->start_from(*input.schedule_start);
        on_rate.emplace(*pacing, timing);
    }
    WaiterStack& waiters = paced ? *on_rate : counted;
    // Lines due together go on as the blocks the reader holds, but for a json stamp, whose error
    // names the line it could not go on.
    const bool whole_blocks = !paced && !input.plan.shape && input.plan.delay_max_ms == 0 &&
                              input.stamp != StampStyle::Json;
    if (!input.file) {
        auto lines = stdin_lines(timing.stop);
        co_return co_await replay_with_pauses(lines, subject, out, waiters.waiter(), pauses,
                                              whole_blocks);
    }
    bool first = true;
    co_return co_await repeat_passes(
        repeat, counted, [&]() -> boost::asio::awaitable<ReplayResult> {
            if (!std::exchange(first, false) && !paced)
                pauses.restart();
            auto lines = LineReader::open(*input.file, whole_blocks ? LineReader::block_buffer_size
                                                                    : LineReader::buffer_size);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            lines->keep_every(input.first_line, input.every);
            co_return co_await replay_with_pauses(*lines, subject, out, waiters.waiter(), pauses,
                                                  whole_blocks);
        });
}

} // namespace pacely
