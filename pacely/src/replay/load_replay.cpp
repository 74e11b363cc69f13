#include "replay/load_replay.hpp"

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "output/stopping_sink.hpp"
#include "replay/passes.hpp"
#include "replay/stamp_rewriter.hpp"
#include "replay/stdin_lines.hpp"

namespace pacely {

boost::asio::awaitable<ReplayResult> replay_with_pauses(LineReader& lines,
                                                        const std::string& subject, LineSink& out,
                                                        Waiter& waiter, LinePauses& pauses) {
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line)
            co_return ReplayResult{};
        if (auto ec = out.write_line({}, **line))
            co_return ReplayError{ec, std::string(out.name())};
        const WaitTime pause = pauses.after_line((*line)->size() + 1);
        if (!waiter.completes_at_once(pause))
            co_await waiter.wait(pause);
    }
}

boost::asio::awaitable<ReplayResult> read_with_load(LoadInput input, TaskTiming timing,
                                                    std::uint64_t repeat,
                                                    std::optional<TimeRewrite> rewrite) {
    const std::string subject = input.file
                                    ? ordwell::shown_name(ordwell::utf8_from_path(*input.file))
                                    : std::string(stdin_subject);
    auto executor = co_await boost::asio::this_coro::executor;
    StreamSink stream(platform::StdStream::Out);
    std::optional<RewritingSink> rewriting;
    if (rewrite)
        rewriting.emplace(stream, StampReader(), StampRewriter(*rewrite, timing.controls.speed));
    StoppingSink out(rewriting ? static_cast<LineSink&>(*rewriting) : stream, timing.stop);
    PlannedPauses pauses(input.plan);
    // A rate keeps its own deadlines; other pauses are counted from the last, as always.
    const bool paced = input.plan.rate || input.plan.byte_rate;
    std::optional<SteadyPacingTime> time;
    std::optional<PacingWaiter> pacing;
    std::optional<WaiterStack> counted;
    std::optional<WaiterStack> on_rate;
    if (paced) {
        time.emplace(executor);
        pacing.emplace(*time, input.late, input.lateness);
        if (input.schedule_start)
            pacing->start_from(*input.schedule_start);
        on_rate.emplace(*pacing, timing);
    } else {
        counted.emplace(executor, timing);
    }
    WaiterStack& waiters = paced ? *on_rate : *counted;
    if (!input.file) {
        auto lines = stdin_lines(timing.stop);
        co_return co_await replay_with_pauses(lines, subject, out, waiters.waiter(), pauses);
    }
    bool first = true;
    co_return co_await repeat_passes(
        repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
            if (!std::exchange(first, false)) {
                pauses.restart();
                if (pacing)
                    pacing->restart();
            }
            auto lines = LineReader::open(*input.file);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            lines->keep_every(input.first_line, input.every);
            co_return co_await replay_with_pauses(*lines, subject, out, waiters.waiter(), pauses);
        });
}

} // namespace pacely
