#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "pauses/pause_sources.hpp"
#include "platform/files.hpp"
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

// The standard-output replay of `file_path`, opened when the task first runs and again for each
// pass, with pauses drawn uniformly from `min_ms` to `max_ms` (by SeededPauses given a seed, else
// by the OS's random source), `repeat` times, its waits kept as `timing` says and its stamps
// rewritten as `rewrite` says. Fails as
// replay_with_pause does, or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
read_file_with_pause(std::filesystem::path file_path, std::uint64_t min_ms, std::uint64_t max_ms,
                     TaskTiming timing = {}, std::uint64_t repeat = 1,
                     std::optional<std::uint64_t> seed = std::nullopt,
                     std::optional<TimeRewrite> rewrite = std::nullopt);

} // namespace pacely
