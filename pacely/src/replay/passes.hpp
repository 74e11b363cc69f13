#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "output/line_sink.hpp"
#include "platform/platform.hpp"
#include "replay/line_reader.hpp"
#include "replay/replay_error.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// One pass of a replay over its input, opened afresh.
using ReplayPass = std::function<boost::asio::awaitable<ReplayResult>()>;

// Runs `pass` `repeat` times, or for 0 without end; between two passes it restarts `waiters`, and
// a zero wait lets the runtime and a stop in. Fails with the first pass that fails.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
repeat_passes(std::uint64_t repeat, WaiterStack& waiters, ReplayPass pass);

// How a one-stream replay plays one pass over its file's lines: to the sink, through the waiter,
// naming the file as `subject` in its errors.
using PlayLines = std::function<boost::asio::awaitable<ReplayResult>(
    LineReader& lines, const std::string& subject, LineSink& sink, Waiter& waiter)>;

// The replay of `file_path` to `stream` through `play`, the file opened afresh for each of
// `repeat` passes and its waits kept as `timing` says. Fails as `play` does, or with the open
// error, naming the file as ordwell::shown_name gives it.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_file(std::filesystem::path file_path, platform::StdStream stream, TaskTiming timing,
            std::uint64_t repeat, PlayLines play);

} // namespace pacely
