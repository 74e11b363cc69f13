#include "replay/paced_replay.hpp"

#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "output/stopping_sink.hpp"
#include "replay/passes.hpp"
#include "replay/stamp_rewriter.hpp"

namespace pacely {
namespace {

void require_range(std::uint64_t min_ms, std::uint64_t max_ms) {
    if (min_ms > max_ms)
        throw std::invalid_argument("pause range " + std::to_string(min_ms) + " to " +
                                    std::to_string(max_ms) + " is empty");
}

} // namespace

std::uint64_t RandomPauses::draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) {
    require_range(min_ms, max_ms);
    if (min_ms == max_ms)
        return min_ms;
    std::uniform_int_distribution<std::uint64_t> range(min_ms, max_ms);
    return range(bits_);
}

RandomPauses::Bits::result_type RandomPauses::Bits::operator()() {
    if (next == words.size()) {
        fill(std::as_writable_bytes(std::span(words)));
        next = 0;
    }
    return words[next++];
}

std::uint64_t SeededPauses::draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) {
    require_range(min_ms, max_ms);
    return random_.in_range(min_ms, max_ms);
}

boost::asio::awaitable<ReplayResult> replay_with_pause(LineReader& lines,
                                                       const std::string& subject, LineSink& out,
                                                       Waiter& waiter, PauseSource& pauses,
                                                       std::uint64_t min_ms, std::uint64_t max_ms) {
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line)
            co_return ReplayResult{};
        if (auto ec = out.write_line({}, **line))
            co_return ReplayError{ec, std::string(out.name())};
        const WaitTime pause{pauses.draw_ms(min_ms, max_ms)};
        if (!waiter.completes_at_once(pause))
            co_await waiter.wait(pause);
    }
}

boost::asio::awaitable<ReplayResult>
read_file_with_pause(std::filesystem::path file_path, std::uint64_t min_ms, std::uint64_t max_ms,
                     TaskTiming timing, std::uint64_t repeat, std::optional<std::uint64_t> seed,
                     std::optional<TimeRewrite> rewrite) {
    const std::string subject = ordwell::shown_name(ordwell::utf8_from_path(file_path));
    StreamSink stream(platform::StdStream::Out);
    std::optional<RewritingSink> rewriting;
    if (rewrite)
        rewriting.emplace(stream, StampReader(), StampRewriter(*rewrite, timing.controls.speed));
    StoppingSink out(rewriting ? static_cast<LineSink&>(*rewriting) : stream, timing.stop);
    WaiterStack waiters(co_await boost::asio::this_coro::executor, timing);
    std::unique_ptr<PauseSource> pauses;
    if (seed)
        pauses = std::make_unique<SeededPauses>(*seed);
    else
        pauses = std::make_unique<RandomPauses>();
    co_return co_await repeat_passes(
        repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
            auto lines = LineReader::open(file_path);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            co_return co_await replay_with_pause(*lines, subject, out, waiters.waiter(), *pauses,
                                                 min_ms, max_ms);
        });
}

} // namespace pacely
