#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "formats/script_reader.hpp"
#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// The two parts of a line with exactly one comma, as views into the line; none for a line with
// no comma or with several.
struct TimedLine {
    std::string_view time_field;
    std::string_view message;
};
[[nodiscard]] std::optional<TimedLine> split_timed_line(std::string_view line) noexcept;

// Milliseconds written as an optional '+' and one or more digits, up to 2^64 - 1; 0 for anything
// else, the empty field included.
[[nodiscard]] std::uint64_t parse_time_field(std::string_view field) noexcept;

// Plays the script of `lines` to `err`: a timed line's message after waiting until its time, a
// malformed line's notice at once. Fails with the first read or write error, naming `subject` or
// the sink; nothing follows a failure.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_stepped(LineReader& lines, const std::string& subject, LineSink& err, Waiter& waiter);

// Plays a script of the second format: each timed line's message, its escapes made bytes, to
// `out` or `err` as its stream field says, in file order, once `waiter` has waited until its
// time; a malformed line's notice to `err` at once. Fails as replay_stepped does.
[[nodiscard]] boost::asio::awaitable<ReplayResult> replay_script2(LineReader& lines,
                                                                  const std::string& subject,
                                                                  LineSink& out, LineSink& err,
                                                                  Waiter& waiter);

// The standard-error replay of the script at `file_path`, opened when the task first runs and
// again for each of `repeat` passes, read in the second format when `format` or its first line
// says so, its waits kept as `timing` says and its stamps rewritten as `rewrite` says. Fails as
// replay_stepped does, or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
read_file_stepped(std::filesystem::path file_path, TaskTiming timing = {}, std::uint64_t repeat = 1,
                  ScriptFormat format = ScriptFormat::First,
                  std::optional<TimeRewrite> rewrite = std::nullopt);

} // namespace pacely
