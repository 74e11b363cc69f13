#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "output/line_stamp.hpp"
#include "replay/player.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/log_histogram.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// What a task's standard-output lines go through besides the stream.
struct TaskOutput {
    // Where they go in place of standard output; none for standard output.
    LineSink* target = nullptr;
    // How each line is stamped, for the producer `stamps` counts in; none for not.
    std::optional<StampStyle> stamp;
    StampTally* stamps = nullptr;
    // Where the gaps between two lines written are counted; none for not at all.
    LogHistogram* gaps = nullptr;
    // Held while counting into `gaps`, which replays on other threads count into too; none for
    // a histogram of this task's own.
    std::mutex* gaps_lock = nullptr;
};

// Plays `file` with `player`, opened afresh for each of `repeat` passes (0: without end), or with
// none standard input in one pass as it arrives: its waits kept as `timing` says, its stamps
// rewritten as `rewrite` says (the stamps a task adds go on after), through `output`; with
// `file_bytes`, the file's bytes read once for several tasks, each pass reads them instead. Fails
// as the player does, or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
run_task(std::optional<std::filesystem::path> file, Player& player, TaskTiming timing,
         std::uint64_t repeat = 1, std::optional<TimeRewrite> rewrite = std::nullopt,
         TaskOutput output = {}, std::shared_ptr<const std::string> file_bytes = nullptr);

} // namespace pacely
