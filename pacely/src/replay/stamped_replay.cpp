#include "replay/stamped_replay.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <ordwell/quoted.hpp>

namespace pacely {
namespace {

// No wait for a stamp at or before the one it counts from; the longest wait past it.
WaitTime wait_after(WideNs ns) noexcept {
    if (ns <= 0)
        return WaitTime{};
    const WideNs ms = ns / ns_per_ms;
    if (ms > WideNs{longest_wait.ms})
        return longest_wait;
    return WaitTime{static_cast<std::uint64_t>(ms),
                    std::chrono::nanoseconds(static_cast<std::int64_t>(ns % ns_per_ms))};
}

// Whether the auto forms find a stamp in the first lines of `file_path`: a log they can't read
// is refused before a line of it is written. A file that can't be read here is left to the
// replay to report.
bool auto_finds_a_stamp(const std::filesystem::path& file_path) {
    auto lines = LineReader::open(file_path);
    if (!lines)
        return true;
    StampReader stamps;
    for (std::size_t n = 0; n < StampReader::auto_reach_lines; ++n) {
        auto line = lines->next_line();
        if (!line)
            return true;
        if (!*line)
            return n == 0;
        if (auto stamp = stamps.read(**line); !stamp || *stamp)
            return true;
    }
    return false;
}

} // namespace

boost::asio::awaitable<ReplayResult> replay_by_stamps(LineReader& lines, const std::string& subject,
                                                      LineSink& out, Waiter& waiter,
                                                      StampReader& stamps,
                                                      StampRewriter* rewriter) {
    // The latest stamp so far: every wait runs from it, so a stamp that goes back moves nothing.
    std::optional<WideNs> latest_ns;
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return ReplayError::of_read(line.error(), subject, lines.line_number());
        if (!*line) {
            if (!latest_ns && lines.line_number() > 0)
                co_return ReplayError{StampErrc::no_stamp, subject};
            co_return ReplayResult{};
        }
        std::string_view text = **line;
        auto stamp = stamps.read(text);
        if (!stamp) {
            ReplayError error{stamp.error(),
                              subject + ": line " + std::to_string(lines.line_number())};
            if (stamp.error() == StampErrc::regex_too_complex)
                error.reason = "time_from.regex " + ordwell::quoted(stamps.regex_text()) +
                               " is too complex to search this line";
            co_return error;
        }
        WaitTime wait;
        if (*stamp) {
            const WideNs at_ns = (*stamp)->instant_ns();
            if (!latest_ns)
                latest_ns = at_ns;
            if (at_ns > *latest_ns) {
                wait = wait_after(at_ns - *latest_ns);
                latest_ns = at_ns;
            }
        }
        if (!waiter.completes_at_once(wait))
            co_await waiter.wait(wait);
        if (rewriter != nullptr && *stamp) {
            const auto rewritten = rewriter->rewrite(text, **stamp, stamps);
            if (!rewritten)
                co_return ReplayError{StampErrc::rewrite_out_of_range,
                                      subject + ": line " + std::to_string(lines.line_number())};
            text = *rewritten;
        }
        if (auto ec = out.write_line({}, text))
            co_return ReplayError{ec, std::string(out.name())};
    }
}

StampedPlayer::StampedPlayer(TimeFrom from, std::optional<TimeRewrite> rewrite, double speed)
    : from_(std::move(from)) {
    if (rewrite)
        rewriter_.emplace(*rewrite, speed);
}

ReplayResult StampedPlayer::check_file(const std::filesystem::path& file_path,
                                       const std::string& subject) {
    if (from_.regex.empty() && !auto_finds_a_stamp(file_path))
        return ReplayError{StampErrc::no_auto_stamp, subject};
    return {};
}

ReplayResult StampedPlayer::start_pass(LineReader&, const std::string& subject, bool) {
    auto stamps = StampReader::of(from_);
    if (!stamps)
        return ReplayError{stamps.error(), subject};
    stamps_.emplace(std::move(*stamps));
    return {};
}

boost::asio::awaitable<ReplayResult> StampedPlayer::play(LineReader& lines,
                                                         const std::string& subject, LineSink& out,
                                                         LineSink&, Waiter& waiter) {
    co_return co_await replay_by_stamps(lines, subject, out, waiter, *stamps_,
                                        rewriter_ ? &*rewriter_ : nullptr);
}

} // namespace pacely
