#include "replay/stamped_replay.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "run/run_stop.hpp"

namespace pacely {
namespace {

WaitTime wait_of_ns(std::int64_t ns) noexcept {
    if (ns <= 0)
        return WaitTime{};
    return WaitTime{static_cast<std::uint64_t>(ns / 1'000'000),
                    std::chrono::nanoseconds(ns % 1'000'000)};
}

} // namespace

boost::asio::awaitable<ReplayResult> replay_by_stamps(LineReader& lines, const std::string& subject,
                                                      LineSink& out, Waiter& waiter,
                                                      StampReader& stamps,
                                                      StampRewriter* rewriter) {
    // The latest stamp so far: every wait runs from it, so a stamp that goes back moves nothing.
    std::optional<std::int64_t> latest_ns;
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line) {
            if (!latest_ns && lines.line_number() > 0)
                co_return ReplayError{StampErrc::no_stamp, subject};
            co_return ReplayResult{};
        }
        std::string_view text = **line;
        auto stamp = stamps.read(text);
        if (!stamp)
            co_return ReplayError{stamp.error(),
                                  subject + ": line " + std::to_string(lines.line_number())};
        WaitTime wait;
        if (*stamp) {
            const std::int64_t at_ns = (*stamp)->instant_ns();
            if (!latest_ns)
                latest_ns = at_ns;
            if (at_ns > *latest_ns) {
                wait = wait_of_ns(at_ns - *latest_ns);
                latest_ns = at_ns;
            }
        }
        if (!waiter.completes_at_once(wait))
            co_await waiter.wait(wait);
        if (rewriter != nullptr && *stamp)
            text = rewriter->rewrite(text, **stamp, stamps);
        if (auto ec = out.write_line({}, text))
            co_return ReplayError{ec, std::string(out.name())};
    }
}

boost::asio::awaitable<ReplayResult> read_file_by_stamps(std::filesystem::path file_path,
                                                         TimeFrom from, ReplayOptions options) {
    const std::string subject = ordwell::shown_name(ordwell::utf8_from_path(file_path));
    StreamSink stream(platform::StdStream::Out);
    StoppingSink out(stream, options.stop);
    // Absolute deadlines, so that lateness doesn't add up; the stamps count from the first line,
    // so the clock starts with the replay.
    options.run_start.reset();
    WaiterStack waiters(co_await boost::asio::this_coro::executor, options, Schedule::Clock);
    std::optional<StampRewriter> rewriter;
    if (options.time_rewrite)
        rewriter.emplace(*options.time_rewrite, options.speed);
    co_return co_await repeat_passes(
        options.repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
            auto lines = LineReader::open(file_path);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            // A pass reads its stamps afresh: the form and a year-less stamp's year.
            auto stamps = StampReader::of(from);
            if (!stamps)
                co_return ReplayError{stamps.error(), subject};
            co_return co_await replay_by_stamps(*lines, subject, out, waiters.waiter(), *stamps,
                                                rewriter ? &*rewriter : nullptr);
        });
}

} // namespace pacely
