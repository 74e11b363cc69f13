#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "conversation/turn_matcher.hpp"
#include "input/input_source.hpp"
#include "input/replay_error.hpp"
#include "platform/terminal.hpp"
#include "text/redaction.hpp"

namespace pacely {

// How an interactive playback takes its turns.
struct TurnSettings {
    InputMatch match = InputMatch::Exact;
    // A turn whose input hasn't all arrived this many milliseconds after it was reached fails;
    // none for no limit.
    std::optional<double> timeout_ms;
    // What a failed turn's report names; empty for the recording.
    std::string subject = {};
    // Every byte read from the input goes here too, when given: for a stand-in that records the
    // call anew when a turn fails.
    std::shared_ptr<std::string> transcript = {};
    // Whether the turns read the controlling terminal, its echo off, instead of standard input.
    bool from_terminal = false;
};

// Whether `e` is the failure of a turn whose input differed or ended early, which read nothing
// past the byte that decided it.
[[nodiscard]] bool turn_failed_at_input(const boost::system::error_code& e) noexcept;

// The caller's side of an interactive playback: its input, and the bytes read beyond the last
// turn, kept from one turn and one pass to the next. Reads only while a turn waits.
class Conversation {
public:
    // `restart_clock` is told when each turn's input arrived, for the gaps after it to count from.
    Conversation(InputSource& input, TurnSettings settings,
                 std::function<void(std::chrono::steady_clock::time_point)> restart_clock = {})
        : input_(input), settings_(settings), restart_clock_(std::move(restart_clock)) {}

    [[nodiscard]] const TurnSettings& settings() const noexcept { return settings_; }

    // From now on the input is redacted with `patterns` before it is matched, as the recording's
    // own input was; input already read stays as it was. Fails with CastErrc::redact_invalid,
    // and the reason, when a pattern is not a regular expression.
    [[nodiscard]] boost::system::result<void, ReplayError>
    redact_with(const std::vector<std::string>& patterns, const std::string& subject);

    // From now on an "r" event is a turn too, taken once `size` (this process's terminal's)
    // reads as the event's size.
    void watch_window(std::function<std::optional<platform::TerminalSize>()> size) {
        window_size_ = std::move(size);
    }
    [[nodiscard]] bool watches_window() const noexcept { return bool(window_size_); }

    // Waits until the window has the size `want`, then restarts the clock from then. Fails with
    // CastErrc::input_timed_out under `subject` once the turn's timeout has passed first.
    [[nodiscard]] boost::asio::awaitable<boost::system::result<void, ReplayError>>
    take_resize(platform::TerminalSize want, const std::string& subject);

    // Reads until `matcher`'s turn is decided; on success the clock restarts from when the
    // matching input arrived, or from now for input that was already there. Fails with the
    // turn's report (CastErrc::input_differs, input_ended or input_timed_out) under `subject`,
    // or with the OS's error under "standard input".
    [[nodiscard]] boost::asio::awaitable<boost::system::result<void, ReplayError>>
    take(TurnMatcher& matcher, const std::string& subject);

private:
    // Redacts `chunk` into `redacted_`, with what was held when `flush`, for `pending_`.
    void take_redacted(std::string_view chunk, bool flush);

    InputSource& input_;
    TurnSettings settings_;
    std::function<void(std::chrono::steady_clock::time_point)> restart_clock_;
    std::function<std::optional<platform::TerminalSize>()> window_size_;
    // Read and not yet taken; a view into the source's buffer, which is read again only once
    // this is empty.
    std::string_view pending_;
    bool ended_ = false;
    // With redaction, `pending_` views `redacted_`: the input as the recording would hold it,
    // up to text that could still begin a match.
    Redaction redaction_;
    std::optional<StreamRedaction> stream_;
    std::vector<StreamRedaction::Piece> pieces_;
    std::string redacted_;
};

} // namespace pacely
