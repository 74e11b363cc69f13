#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "pauses/pause_sources.hpp"
#include "platform/files.hpp"
#include "replay/player.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Writes each line of `lines` to `out` with one LF, then waits a pause drawn from `pauses`; every
// line, the last too, has its pause. Fails with the first read or write error, naming `subject`
// or the sink; nothing follows a failure.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_with_pause(LineReader& lines, const std::string& subject, LineSink& out, Waiter& waiter,
                  PauseSource& pauses, std::uint64_t min_ms, std::uint64_t max_ms);

// Lines written to standard output, each followed by a pause drawn uniformly from `min_ms` to
// `max_ms` (by SeededPauses given a seed, else by the OS's random source), the same on every
// pass; held back and written together until a pause waits. Fails as replay_with_pause does.
class PacedPlayer final : public Player {
public:
    PacedPlayer(std::uint64_t min_ms, std::uint64_t max_ms, std::optional<std::uint64_t> seed);
    [[nodiscard]] Batching batching() const noexcept override { return Batching::On; }
    [[nodiscard]] bool whole_blocks() const noexcept override {
        return min_ms_ == 0 && max_ms_ == 0;
    }
    [[nodiscard]] boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                            const std::string& subject,
                                                            LineSink& out, LineSink& err,
                                                            Waiter& waiter) override;

private:
    std::uint64_t min_ms_;
    std::uint64_t max_ms_;
    std::unique_ptr<PauseSource> pauses_;
};

} // namespace pacely
