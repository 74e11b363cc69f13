#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "conversation/conversation.hpp"
#include "formats/asciicast_reader.hpp"
#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "input/stdin_source.hpp"
#include "output/cooked_sink.hpp"
#include "output/line_sink.hpp"
#include "platform/terminal.hpp"
#include "replay/player.hpp"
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

// The playback of a recording to both streams, its header read at the start of each pass, or
// from standard input once it has come, the clock starting then; each "x" played goes to
// `played` if given. With `turns`, a conversation with standard input, read from the
// controlling terminal when they say so. A recording made through a terminal plays to each
// stream that is none as `pty_playback` says; max_wait wins over its idle_time_limit. Fails as
// play_cast and load_cast_header do.
class CastPlayer final : public Player {
public:
    explicit CastPlayer(std::optional<TurnSettings> turns = std::nullopt,
                        PlayedStatus* played = nullptr,
                        PtyPlayback pty_playback = PtyPlayback::Raw) noexcept
        : turns_(std::move(turns)), played_(played), pty_playback_(pty_playback) {}

    [[nodiscard]] std::string subject_of(const std::filesystem::path& file) const override;
    [[nodiscard]] ReplayResult check_file(const std::filesystem::path& file,
                                          const std::string& subject) override;
    [[nodiscard]] Waiter& line_waiter(WaiterStack& task_waiters,
                                      boost::asio::any_io_executor executor,
                                      const TaskTiming& timing) override;
    [[nodiscard]] ReplayResult start_pass(LineReader& lines, const std::string& subject,
                                          bool first) override;
    [[nodiscard]] boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                            const std::string& subject,
                                                            LineSink& out, LineSink& err,
                                                            Waiter& waiter) override;

private:
    // The terminal's echo comes back however the playback ends, once the conversation and its
    // input are gone; the reading thread, which may be left blocked, keeps it open.
    struct EchoBack {
        std::shared_ptr<platform::TerminalInput> terminal;
        EchoBack() = default;
        EchoBack(const EchoBack&) = delete;
        EchoBack& operator=(const EchoBack&) = delete;
        ~EchoBack() {
            if (terminal)
                terminal->restore();
        }
    };

    std::optional<TurnSettings> turns_;
    PlayedStatus* played_;
    PtyPlayback pty_playback_;
    bool max_wait_ = false;
    WaiterStack* waiters_ = nullptr;
    // The header of the pass under way, none before it is read.
    std::optional<CastHeader> header_;
    EchoBack echo_;
    std::optional<StdinSource> input_;
    std::optional<Conversation> conversation_;
};

} // namespace pacely
