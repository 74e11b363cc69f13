#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "conversation/conversation.hpp"
#include "formats/asciicast_reader.hpp"
#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/cooked_sink.hpp"
#include "output/line_sink.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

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
