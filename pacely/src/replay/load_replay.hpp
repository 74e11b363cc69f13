#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "output/line_sink.hpp"
#include "output/line_stamp.hpp"
#include "pauses/pause_plan.hpp"
#include "replay/replay_error.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/lateness.hpp"
#include "timing/pacing_waiter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Writes each line of `lines` to `out` with one LF, then waits the pause `pauses` gives for it.
// Fails with the first read or write error, naming `subject` or the sink (or the line of
// `subject` that can't take a json stamp); nothing follows a failure. With `whole_blocks`, for
// pauses that are all zero, the lines the reader holds go to `out` together.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_with_pauses(LineReader& lines, const std::string& subject, LineSink& out, Waiter& waiter,
                   LinePauses& pauses, bool whole_blocks = false);

// Where the standard-output replay's lines come from and how its pauses go.
struct LoadInput {
    // The file, opened for each pass; none for standard input, read once as it arrives.
    std::optional<std::filesystem::path> file;
    LoadPlan plan;
    Late late = Late::Shift;
    // Where the lateness of the rate's lines is counted; none for not at all.
    Lateness* lateness = nullptr;
    // How each line is stamped, for the producer `stamps` names and counts in; none for not.
    std::optional<StampStyle> stamp;
    StampTally* stamps = nullptr;
    // The file's lines this replay plays: with `every` above 1, lines `first`, `first` + `every`,
    // ... counting from 0.
    std::uint64_t first_line = 0;
    std::uint64_t every = 1;
    // When a rate's schedule starts; none for when the replay does.
    std::optional<std::chrono::steady_clock::time_point> schedule_start;
};

// The standard-output replay of `input` with its planned pauses: with a rate on its absolute
// deadlines (see PacingWaiter), else each pause counted from the last, a file `repeat` times, its
// waits kept as `timing` says and its stamps rewritten as `rewrite` says. Fails as
// replay_with_pauses does, or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
read_with_load(LoadInput input, TaskTiming timing, std::uint64_t repeat = 1,
               std::optional<TimeRewrite> rewrite = std::nullopt);

} // namespace pacely
