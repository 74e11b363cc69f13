#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "replay/player.hpp"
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

// A log written to standard output paced by its stamps as `from` reads them, read afresh each
// pass (the form and a year-less stamp's year), with `rewrite` each stamp written anew, counted
// at `speed`. Under the auto forms a file none of whose first lines has a stamp fails
// with no_auto_stamp before a line is written. Fails as replay_by_stamps does.
class StampedPlayer final : public Player {
public:
    StampedPlayer(TimeFrom from, std::optional<TimeRewrite> rewrite, double speed);
    [[nodiscard]] ReplayResult check_file(const std::filesystem::path& file_path,
                                          const std::string& subject) override;
    [[nodiscard]] ReplayResult start_pass(LineReader& lines, const std::string& subject,
                                          bool first) override;
    [[nodiscard]] boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                            const std::string& subject,
                                                            LineSink& out, LineSink& err,
                                                            Waiter& waiter) override;

private:
    TimeFrom from_;
    std::optional<StampRewriter> rewriter_;
    std::optional<StampReader> stamps_;
};

} // namespace pacely
