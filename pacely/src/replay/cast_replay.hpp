#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "conversation/turn_matcher.hpp"
#include "input/input_source.hpp"
#include "input/line_reader.hpp"
#include "output/cooked_sink.hpp"
#include "output/line_sink.hpp"
#include "platform/terminal.hpp"
#include "replay/replay_error.hpp"
#include "text/redaction.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Why a recording can't be played; the texts are in cast_replay.cpp.
enum class CastErrc {
    header_missing = 1,
    header_not_object,
    version_unsupported,
    idle_time_limit_invalid,
    event_not_array,
    time_not_number,
    code_not_string,
    data_not_string,
    status_invalid,
    not_utf8,
    input_differs,
    input_ended,
    input_timed_out,
    signal_invalid,
    redact_invalid,
    input_bytes_invalid,
};

[[nodiscard]] const boost::system::error_category& cast_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(CastErrc e) noexcept;

// What the header line of a recording says about playing it.
struct CastHeader {
    // 2: event times count from the start; 3: each counts from the event before.
    int version = 2;
    // The longest gap between two events; none when the header sets no positive limit.
    std::optional<WaitTime> idle_time_limit;
    // The patterns pacely record redacted the recording with ("pacely_redact").
    std::vector<std::string> redact;
    // Whether it was recorded through a terminal ("pacely_pty"), its output holding CR LF.
    bool pty = false;
};

// The header of a recording from its first line. Fails with a JSON error or a CastErrc when the
// line is not an object, its version is not 2 or 3, idle_time_limit is not null or a number
// of seconds of at least 0, or pacely_redact is not a list of strings.
[[nodiscard]] boost::system::result<CastHeader> parse_cast_header(std::string_view line);

// Reads the header of the recording at `file_path`, then closes it; lines of whitespace before it
// are skipped. Fails with "<quoted name>:N" as the subject when line N, the first that isn't
// blank, is not a header (N is 1 when there is none), or with the quoted name and the OS's error
// when the file can't be read.
[[nodiscard]] boost::system::result<CastHeader, ReplayError>
load_cast_header(const std::filesystem::path& file_path);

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

// How a recording says its command ended: the exit status of its last "x" event and, when
// pacely's own "signal" event came between that one and the "x" before, the signal (numbered as
// on Linux) that ended the command.
struct CastEnd {
    int exit_status = 0;
    std::optional<int> signal;
    bool operator==(const CastEnd&) const = default;
};

// How the recording's command ended, none without an "x" event.
using CastResult = boost::system::result<std::optional<CastEnd>, ReplayError>;

// How the last "x" event played so far says the command ended, none before the first; set by a
// playback and read from any thread, so that a run stopped after the event still ends that way.
class PlayedStatus {
public:
    void set(const CastEnd& end) noexcept {
        signal_.store(end.signal.value_or(-1), std::memory_order_relaxed);
        status_.store(end.exit_status, std::memory_order_release);
    }
    [[nodiscard]] std::optional<CastEnd> get() const noexcept {
        const int status = status_.load(std::memory_order_acquire);
        if (status < 0)
            return std::nullopt;
        const int signal = signal_.load(std::memory_order_relaxed);
        return CastEnd{status, signal < 0 ? std::nullopt : std::optional<int>(signal)};
    }

private:
    std::atomic<int> status_{-1};
    std::atomic<int> signal_{-1};
};

// Plays the events of `lines`, the header already read, in file order: "o" data to `out`, "e"
// data to `err`, each written once `waiter` has waited since the event before, and each "x"
// status, once waited for, to `played` if given. With a `conversation`, each run of "i" events
// is a turn taken from it, and the gaps after it count from when its input arrived; without one,
// "i" events are skipped. Fails with the first read or write error, or a malformed event line,
// with "<subject>: line N" as the subject, or a failed turn, with "<subject>: turn N (line L)";
// what came before it has been written, nothing after.
[[nodiscard]] boost::asio::awaitable<CastResult>
play_cast(LineReader& lines, const std::string& subject, CastHeader header, LineSink& out,
          LineSink& err, Waiter& waiter, Conversation* conversation = nullptr,
          PlayedStatus* played = nullptr);

// The playback of the recording at `file_path` to the standard streams, opened and its header
// read at the start of each of `repeat` passes, its waits kept as `timing` says; the last "x" of
// the last pass gives the status, and each one played goes to `last_played` if given. With
// `turns`, a conversation with standard input. A recording made through a terminal plays to
// each stream that is none as `pty_playback` says. Fails as play_cast and load_cast_header do.
[[nodiscard]] boost::asio::awaitable<CastResult>
read_file_cast(std::filesystem::path file_path, TaskTiming timing, std::uint64_t repeat = 1,
               std::optional<TurnSettings> turns = std::nullopt,
               PlayedStatus* last_played = nullptr, PtyPlayback pty_playback = PtyPlayback::Raw);

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::CastErrc> : std::true_type {};
