#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "stamps/stamp_reader.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Writes each line of `lines` to `out` with one LF once `waiter` has waited from the first stamp
// to the line's, the waits adding up to the time between the first stamp and the latest. A line
// without a stamp follows the line before at once, and so does one whose stamp is earlier than
// the latest so far. With `rewriter` each stamp is written anew. Fails with the first read or
// write error, a stamp the format doesn't read ("<subject>: line N"), or no_stamp when no line
// had one; nothing follows a failure.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_by_stamps(LineReader& lines, const std::string& subject, LineSink& out, Waiter& waiter,
                 StampReader& stamps, StampRewriter* rewriter);

// The standard-output replay of `file_path` paced by its stamps as `from` reads them, opened when
// the task first runs and again for each of `repeat` passes, its waits kept as `timing` says (one
// clock from the start of each pass, as the stamps count from the first line) and its stamps
// rewritten as `rewrite` says. Fails as replay_by_stamps does,
// or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
read_file_by_stamps(std::filesystem::path file_path, TimeFrom from, TaskTiming timing = {},
                    std::uint64_t repeat = 1, std::optional<TimeRewrite> rewrite = std::nullopt);

} // namespace pacely
