#include "conversation/conversation.hpp"

#include <cstdint>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

#include "formats/asciicast_reader.hpp"
#include "formats/terminal_size.hpp"
#include "timing/wait_time.hpp"

namespace pacely {
namespace {

// When a turn reached at `reached` times out; none without a timeout, or for one beyond reach,
// whose deadline would not fit the clock and is never reached.
std::optional<std::chrono::steady_clock::time_point>
turn_deadline(const std::optional<double>& timeout_ms,
              std::chrono::steady_clock::time_point reached) {
    if (!timeout_ms || !(*timeout_ms < static_cast<double>(reachable_ms)))
        return std::nullopt;
    return reached + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double, std::milli>(*timeout_ms));
}

} // namespace

boost::asio::awaitable<boost::system::result<void, ReplayError>>
Conversation::take_resize(platform::TerminalSize want, const std::string& subject) {
    using std::chrono::steady_clock;
    const auto deadline = turn_deadline(settings_.timeout_ms, steady_clock::now());
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Looked at every 10 ms: a window is resized by hand or by a test, seldom faster.
    while (window_size_() != std::optional(want)) {
        const auto now = steady_clock::now();
        if (deadline && *deadline <= now)
            co_return ReplayError{
                CastErrc::input_timed_out, subject, 0,
                "no resize to " + terminal_size_text(want) + " within " +
                    std::to_string(static_cast<std::uint64_t>(*settings_.timeout_ms)) + " ms"};
        timer.expires_after(std::chrono::milliseconds(10));
        (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    if (restart_clock_)
        restart_clock_(steady_clock::now());
    co_return boost::system::result<void, ReplayError>{};
}

boost::asio::awaitable<boost::system::result<void, ReplayError>>
Conversation::take(TurnMatcher& matcher, const std::string& subject) {
    using std::chrono::steady_clock;
    const auto reached = steady_clock::now();
    const auto deadline = turn_deadline(settings_.timeout_ms, reached);
    auto arrived = reached;
    while (matcher.state() == TurnState::Waiting) {
        if (!pending_.empty()) {
            pending_.remove_prefix(matcher.feed(pending_));
            continue;
        }
        if (ended_) {
            matcher.end_input();
            continue;
        }
        if (stream_ && stream_->held() > 0) {
            // Text held back as the start of a possible secret may already be all the turn
            // waits for, as no more input may come before the answer: tried as if it ended
            // here, it is taken when that takes the turn.
            TurnMatcher trial = matcher;
            const std::string ending = stream_->ending_now();
            (void)trial.feed(ending);
            if (trial.state() == TurnState::Taken) {
                take_redacted({}, true);
                if (stream_->error())
                    co_return ReplayError{CastErrc::redact_invalid, subject, 0,
                                          stream_->error()->text + " on the input"};
                continue;
            }
        }
        auto chunk = co_await input_.read(deadline);
        if (!chunk && chunk.error() == boost::system::errc::timed_out)
            co_return ReplayError{CastErrc::input_timed_out, subject, 0,
                                  matcher.timeout_report(*settings_.timeout_ms)};
        if (!chunk)
            co_return ReplayError{chunk.error(), "standard input"};
        ended_ = chunk->bytes.empty();
        pending_ = chunk->bytes;
        if (settings_.transcript)
            settings_.transcript->append(chunk->bytes);
        if (stream_) {
            take_redacted(chunk->bytes, ended_);
            if (stream_->error())
                co_return ReplayError{CastErrc::redact_invalid, subject, 0,
                                      stream_->error()->text + " on the input"};
        }
        if (chunk->arrived > arrived)
            arrived = chunk->arrived;
    }
    if (matcher.state() == TurnState::Failed) {
        const auto code = matcher.failure() == TurnMatcher::Failure::Ended
                              ? CastErrc::input_ended
                              : CastErrc::input_differs;
        co_return ReplayError{code, subject, 0, matcher.report()};
    }
    if (restart_clock_)
        restart_clock_(arrived);
    co_return boost::system::result<void, ReplayError>{};
}

void Conversation::take_redacted(std::string_view chunk, bool flush) {
    pieces_.clear();
    stream_->feed(chunk, 0, pieces_);
    if (flush)
        stream_->finish(pieces_);
    redacted_.clear();
    for (const auto& piece : pieces_)
        redacted_ += piece.text;
    pending_ = redacted_;
}

boost::system::result<void, ReplayError>
Conversation::redact_with(const std::vector<std::string>& patterns, const std::string& subject) {
    if (patterns == redaction_.patterns())
        return {};
    auto compiled = Redaction::compile(patterns);
    if (!compiled)
        return ReplayError{CastErrc::redact_invalid, subject, 0, compiled.error().text};
    redaction_ = std::move(*compiled);
    stream_.reset();
    if (!redaction_.empty())
        stream_.emplace(redaction_);
    return {};
}

bool turn_failed_at_input(const boost::system::error_code& e) noexcept {
    return e == CastErrc::input_differs || e == CastErrc::input_ended;
}

} // namespace pacely
