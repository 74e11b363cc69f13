#include "replay/cast_replay.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "formats/asciicast_writer.hpp"
#include "formats/terminal_size.hpp"
#include "input/stdin_source.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "text/escaped_bytes.hpp"

namespace pacely {
namespace {

// The "i" events of one turn so far; kept from turn to turn so that its buffer is reused.
struct OpenTurn {
    bool open = false;
    std::string input;
    bool ends_input = false;
    std::uint64_t number = 0;
    std::uint64_t line = 0;
};

// A first turn that is only the end of the input: the command met an input that was empty or
// gone, which asks nothing of the caller, so the caller's input is never read for it.
bool reads_nothing(const OpenTurn& turn) noexcept {
    return turn.number == 1 && turn.input.empty() && turn.ends_input;
}

boost::asio::awaitable<ReplayResult> take_turn(Conversation& conversation, OpenTurn& turn,
                                               const std::string& subject) {
    if (reads_nothing(turn)) {
        turn.open = false;
        turn.ends_input = false;
        co_return ReplayResult{};
    }
    TurnMatcher matcher(conversation.settings().match, turn.input, turn.ends_input);
    const std::string& named =
        conversation.settings().subject.empty() ? subject : conversation.settings().subject;
    auto taken =
        co_await conversation.take(matcher, named + ": turn " + std::to_string(turn.number) +
                                                " (line " + std::to_string(turn.line) + ")");
    turn.open = false;
    turn.input.clear();
    turn.ends_input = false;
    co_return taken;
}

} // namespace

boost::asio::awaitable<CastResult> play_cast(LineReader& lines, const std::string& subject,
                                             CastHeader header, LineSink& out, LineSink& err,
                                             Waiter& waiter, Conversation* conversation,
                                             PlayedStatus* played) {
    CastEventParser parser;
    std::optional<CastEnd> end;
    // The signal of the event just before, which the next "x" takes.
    std::optional<int> signal;
    // Version 2 times count from the start: the latest so far is where the next gap starts, so
    // a time that goes back is written at once and later events keep their own times.
    WaitTime latest;
    // The gaps since the last event that was played, each capped by idle_time_limit.
    WaitTime pending;
    OpenTurn turn;
    std::uint64_t turns = 0;
    for (;;) {
        auto line = lines.next_line();
        if (!line)
            co_return cast_error_at_line(line.error(), subject, lines.line_number());
        if (!*line) {
            if (turn.open) {
                if (auto taken = co_await take_turn(*conversation, turn, subject); !taken)
                    co_return taken.error();
            }
            co_return end;
        }
        const std::string_view text = **line;
        if (is_blank_cast_line(text) || (header.version == 3 && text.starts_with('#')))
            continue;
        if (const auto ec = parser.parse(text))
            co_return cast_error_at_line(ec, subject, lines.line_number());
        const CastEvent& event = parser.event();
        WaitTime gap;
        if (header.version == 3) {
            gap = wait_of_seconds(event.time_s);
        } else {
            const WaitTime time = wait_of_seconds(event.time_s);
            gap = wait_between(latest, time);
            if (latest < time)
                latest = time;
        }
        if (header.idle_time_limit && *header.idle_time_limit < gap)
            gap = *header.idle_time_limit;
        const bool input_bytes = event.code == cast_input_bytes_code;
        if (conversation != nullptr && (event.code == "i" || input_bytes)) {
            // Nothing is read after the end of the input, so input recorded after it is a turn
            // of its own, which fails.
            if (turn.open && turn.ends_input) {
                if (auto taken = co_await take_turn(*conversation, turn, subject); !taken)
                    co_return taken.error();
            }
            if (!turn.open) {
                turn.open = true;
                turn.number = ++turns;
                turn.line = lines.line_number();
            }
            if (input_bytes) {
                const auto bytes = unescape_bytes(event.data);
                if (!bytes)
                    co_return cast_error_at_line(CastErrc::input_bytes_invalid, subject,
                                                 lines.line_number());
                turn.input += *bytes;
            } else if (event.data.empty()) {
                turn.ends_input = true;
            } else {
                turn.input += event.data;
            }
            // Kept for a turn that reads nothing; one that reads starts the gaps again.
            if (!add_wait(pending, gap))
                pending = longest_wait;
            continue;
        }
        if (turn.open) {
            const bool read = !reads_nothing(turn);
            if (auto taken = co_await take_turn(*conversation, turn, subject); !taken)
                co_return taken.error();
            // The caller's own time before the turn is not the recording's to replay: the next
            // gap counts from its input.
            if (read)
                pending = WaitTime{};
        }
        if (conversation != nullptr && event.code == cast_resize_code &&
            conversation->watches_window()) {
            if (const auto size = parse_terminal_size(event.data)) {
                const std::string at = subject + ": turn " + std::to_string(++turns) + " (line " +
                                       std::to_string(lines.line_number()) + ")";
                if (auto taken = co_await conversation->take_resize(*size, at); !taken)
                    co_return taken.error();
                pending = WaitTime{};
                continue;
            }
        }
        if (!add_wait(pending, gap))
            pending = longest_wait;

        LineSink* sink = nullptr;
        if (event.code == "o") {
            sink = &out;
        } else if (event.code == "e") {
            sink = &err;
        } else if (event.code == "x") {
            const auto status = cast_number_of(event.data);
            if (!status)
                co_return cast_error_at_line(CastErrc::status_invalid, subject,
                                             lines.line_number());
            end = CastEnd{*status, std::exchange(signal, std::nullopt)};
        } else if (event.code == cast_signal_code) {
            // A number as "x" holds one, so "011" and "11" are the same signal.
            const auto number = cast_number_of(event.data);
            if (!number || !ends_process_by_default(*number))
                co_return cast_error_at_line(CastErrc::signal_invalid, subject,
                                             lines.line_number());
            signal = number;
            // It plays nothing, like the codes below.
            continue;
        } else {
            // Input, markers, resizes and codes of later versions play nothing; their gaps
            // carry over to the next event that does. Nor do they part a signal from its "x".
            continue;
        }
        if (!waiter.completes_at_once(pending))
            co_await waiter.wait(pending);
        pending = WaitTime{};
        // Only now has the event played: a stop during its wait ends without its status.
        if (played != nullptr && event.code == "x")
            played->set(*end);
        if (sink != nullptr && !event.data.empty()) {
            if (const auto ec = sink->write_chunk(event.data))
                co_return ReplayError{ec, std::string(sink->name())};
        }
    }
}

std::string CastPlayer::subject_of(const std::filesystem::path& file) const {
    return ordwell::quoted(ordwell::utf8_from_path(file));
}

ReplayResult CastPlayer::check_file(const std::filesystem::path&, const std::string&) {
    if (!turns_ || !turns_->from_terminal)
        return {};
    auto opened = platform::TerminalInput::open();
    if (!opened)
        return ReplayError{opened.error(), "the controlling terminal"};
    echo_.terminal = std::move(*opened);
    return {};
}

Waiter& CastPlayer::line_waiter(WaiterStack& task_waiters, boost::asio::any_io_executor executor,
                                const TaskTiming& timing) {
    waiters_ = &task_waiters;
    max_wait_ = timing.controls.max_wait.has_value();
    if (turns_) {
        if (echo_.terminal)
            input_.emplace(executor, [held = echo_.terminal](std::span<char> buffer) {
                return held->read(buffer);
            });
        else
            input_.emplace(executor);
        conversation_.emplace(*input_, *turns_,
                              [&task_waiters](std::chrono::steady_clock::time_point arrived) {
                                  task_waiters.restart_at(arrived);
                              });
        // Only a terminal is resized by its caller.
        if (platform::own_terminal_size())
            conversation_->watch_window(platform::own_terminal_size);
    }
    return task_waiters.waiter();
}

ReplayResult CastPlayer::start_pass(LineReader& lines, const std::string& subject, bool) {
    auto header = read_cast_header(lines, subject);
    if (!header)
        return header.error();
    // The recording's input was redacted as it was recorded; so is the caller's.
    if (conversation_)
        if (auto redacting = conversation_->redact_with(header->redact, subject); !redacting)
            return redacting.error();
    // max_wait wins over the recording's own limit.
    if (max_wait_)
        header->idle_time_limit.reset();
    header_ = std::move(*header);
    return {};
}

boost::asio::awaitable<ReplayResult> CastPlayer::play(LineReader& lines, const std::string& subject,
                                                      LineSink& out, LineSink& err,
                                                      Waiter& waiter) {
    // Standard input has no pass to start: its header is read as it comes, and the clock starts
    // then.
    if (!header_) {
        if (auto started = start_pass(lines, subject, true); !started)
            co_return started;
        if (waiters_ != nullptr)
            waiters_->restart();
    }
    const CastHeader header = *std::exchange(header_, std::nullopt);
    // A terminal takes the CR LF a terminal wrote; any other stream as the setting says.
    CookedSink cooked_out(out);
    CookedSink cooked_err(err);
    const bool cook = header.pty && pty_playback_ == PtyPlayback::Cooked;
    LineSink& to_out = cook && !platform::is_terminal(platform::StdStream::Out)
                           ? static_cast<LineSink&>(cooked_out)
                           : out;
    LineSink& to_err = cook && !platform::is_terminal(platform::StdStream::Err)
                           ? static_cast<LineSink&>(cooked_err)
                           : err;
    auto pass = co_await play_cast(lines, subject, header, to_out, to_err, waiter,
                                   conversation_ ? &*conversation_ : nullptr, played_);
    if (!pass)
        co_return pass.error();
    for (CookedSink* cooked : {&cooked_out, &cooked_err})
        if (const auto e = cooked->flush())
            co_return ReplayError{e, std::string(cooked->name())};
    co_return ReplayResult{};
}

} // namespace pacely
