#include "replay/paced_replay.hpp"

#include <memory>

#include "replay/rate_player.hpp"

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
    // Nothing to rewind: no position is kept here, and the source isn't reseeded.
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

PacedPlayer::PacedPlayer(std::uint64_t min_ms, std::uint64_t max_ms,
                         std::optional<std::uint64_t> seed)
    : min_ms_(min_ms), max_ms_(max_ms) {
    if (seed)
        pauses_ = std::make_unique<SeededPauses>(*seed);
    else
        pauses_ = std::make_unique<RandomPauses>();
}

boost::asio::awaitable<ReplayResult> PacedPlayer::play(LineReader& lines,
                                                       const std::string& subject, LineSink& out,
                                                       LineSink&, Waiter& waiter) {
    co_return co_await replay_with_pause(lines, subject, out, waiter, *pauses_, min_ms_, max_ms_);
}

} // namespace pacely
