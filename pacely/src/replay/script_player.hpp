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
#include "replay/player.hpp"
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

// A timed script played to standard error, or in the second format to both streams: a file in
// the second format when `format` or its first line says so, standard input in the first.
// Fails as replay_stepped does.
class ScriptPlayer final : public Player {
public:
    explicit ScriptPlayer(ScriptFormat format = ScriptFormat::First) noexcept : format_(format) {}
    [[nodiscard]] ReplayResult start_pass(LineReader& lines, const std::string& subject,
                                          bool first) override;
    [[nodiscard]] boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                            const std::string& subject,
                                                            LineSink& out, LineSink& err,
                                                            Waiter& waiter) override;

private:
    ScriptFormat format_;
    bool second_ = false;
};

} // namespace pacely
