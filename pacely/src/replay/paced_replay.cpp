#include "replay/paced_replay.hpp"

#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "output/stopping_sink.hpp"
#include "replay/load_replay.hpp"
#include "replay/passes.hpp"
#include "stamps/stamp_rewriter.hpp"

namespace pacely {
namespace {

// A pause drawn from the range after every line, the same on every pass.
class RangePauses final : public LinePauses {
public:
    RangePauses(PauseSource& source, std::uint64_t min_ms, std::uint64_t max_ms) noexcept
        : source_(source), min_ms_(min_ms), max_ms_(max_ms) {}
    WaitTime after_line(std::size_t) override {
        return WaitTime{source_.draw_ms(min_ms_, max_ms_)};
    }
    void restart() noexcept override {}

private:
    PauseSource& source_;
    std::uint64_t min_ms_;
    std::uint64_t max_ms_;
};

} // namespace

boost::asio::awaitable<ReplayResult> replay_with_pause(LineReader& lines,
                                                       const std::string& subject, LineSink& out,
                                                       Waiter& waiter, PauseSource& pauses,
                                                       std::uint64_t min_ms, std::uint64_t max_ms) {
    RangePauses range(pauses, min_ms, max_ms);
    co_return co_await replay_with_pauses(lines, subject, out, waiter, range,
                                          min_ms == 0 && max_ms == 0);
}

boost::asio::awaitable<ReplayResult>
read_file_with_pause(std::filesystem::path file_path, std::uint64_t min_ms, std::uint64_t max_ms,
                     TaskTiming timing, std::uint64_t repeat, std::optional<std::uint64_t> seed,
                     std::optional<TimeRewrite> rewrite) {
    const std::string subject = ordwell::shown_name(ordwell::utf8_from_path(file_path));
    StreamSink stream(platform::StdStream::Out, Batching::On);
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
            auto lines = LineReader::open(file_path, min_ms == 0 && max_ms == 0
                                                         ? LineReader::block_buffer_size
                                                         : LineReader::buffer_size);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            co_return co_await replay_with_pause(*lines, subject, out, waiters.waiter(), *pauses,
                                                 min_ms, max_ms);
        });
}

} // namespace pacely
