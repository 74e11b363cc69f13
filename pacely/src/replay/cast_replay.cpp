#include "replay/cast_replay.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>
#include <ordwell/record_reading.hpp>

#include "formats/asciicast_writer.hpp"
#include "formats/terminal_size.hpp"
#include "input/stdin_source.hpp"
#include "output/stopping_sink.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "replay/passes.hpp"
#include "text/escaped_bytes.hpp"
#include "timing/clock_waiter.hpp"
#include "timing/scaled_waiter.hpp"

namespace pacely {
namespace {

class CastCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.cast"; }
    std::string message(int value) const override {
        switch (static_cast<CastErrc>(value)) {
        case CastErrc::header_missing:
            return "the header line is missing";
        case CastErrc::header_not_object:
            return "the header is not a JSON object";
        case CastErrc::version_unsupported:
            return "version is not 2 or 3";
        case CastErrc::idle_time_limit_invalid:
            return "idle_time_limit is not a number of seconds";
        case CastErrc::event_not_array:
            return "the event is not an array of 3 elements";
        case CastErrc::time_not_number:
            return "the event's time is not a number";
        case CastErrc::code_not_string:
            return "the event's code is not a string";
        case CastErrc::data_not_string:
            return "the event's data is not a string";
        case CastErrc::status_invalid:
            return "the exit status is not an integer from 0 to 255";
        case CastErrc::not_utf8:
            return "the line is not valid UTF-8";
        case CastErrc::input_differs:
            return "the input differs from the recording's";
        case CastErrc::input_ended:
            return "the input ended before the recording's";
        case CastErrc::input_timed_out:
            return "the input did not arrive in time";
        case CastErrc::signal_invalid:
            return "the signal is not the number of one that ends a process";
        case CastErrc::redact_invalid:
            return "pacely_redact is not a list of regular expressions";
        case CastErrc::input_bytes_invalid:
            return "the input's bytes hold a \\ that is neither \\\\ nor \\x and two hex digits";
        }
        return "unknown recording error";
    }
};

// One event line, [time, code, data], taken apart by Boost.JSON's push parser so that no value
// tree is built and the strings keep their buffers from one line to the next.
class EventHandler {
public:
    // No limits of the parser's own: the handler refuses a wrong shape with its own reasons.
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    double time_s = 0;
    std::string code;
    std::string data;

    bool on_document_begin(boost::system::error_code&) {
        depth_ = 0;
        index_ = 0;
        code.clear();
        data.clear();
        return true;
    }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_array_begin(boost::system::error_code& ec) {
        if (depth_ != 0)
            return fail(ec);
        depth_ = 1;
        return true;
    }
    bool on_array_end(std::size_t n, boost::system::error_code& ec) {
        return n == 3 || fail(ec, CastErrc::event_not_array);
    }
    bool on_object_begin(boost::system::error_code& ec) { return fail(ec); }
    bool on_object_end(std::size_t, boost::system::error_code& ec) { return fail(ec); }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        std::string* target = string_target();
        if (target == nullptr)
            return fail(ec);
        target->append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t n, boost::system::error_code& ec) {
        if (!on_string_part(s, n, ec))
            return false;
        ++index_;
        return true;
    }
    bool on_key_part(boost::json::string_view, std::size_t, boost::system::error_code& ec) {
        return fail(ec);
    }
    bool on_key(boost::json::string_view, std::size_t, boost::system::error_code& ec) {
        return fail(ec);
    }
    bool on_number_part(boost::json::string_view, boost::system::error_code& ec) {
        return depth_ == 1 && index_ == 0 ? true : fail(ec);
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(static_cast<double>(i), ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(static_cast<double>(u), ec);
    }
    bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(d, ec);
    }
    bool on_bool(bool, boost::system::error_code& ec) { return fail(ec); }
    bool on_null(boost::system::error_code& ec) { return fail(ec); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code& ec) {
        return fail(ec);
    }
    bool on_comment(boost::json::string_view, boost::system::error_code& ec) { return fail(ec); }

private:
    std::string* string_target() noexcept {
        if (depth_ != 1)
            return nullptr;
        return index_ == 1 ? &code : index_ == 2 ? &data : nullptr;
    }
    bool take_time(double seconds, boost::system::error_code& ec) {
        if (depth_ != 1 || index_ != 0)
            return fail(ec);
        time_s = seconds;
        ++index_;
        return true;
    }
    // The error for a value of the wrong kind where the parser stands now.
    bool fail(boost::system::error_code& ec) {
        if (depth_ != 1)
            return fail(ec, CastErrc::event_not_array);
        switch (index_) {
        case 0:
            return fail(ec, CastErrc::time_not_number);
        case 1:
            return fail(ec, CastErrc::code_not_string);
        case 2:
            return fail(ec, CastErrc::data_not_string);
        default:
            return fail(ec, CastErrc::event_not_array);
        }
    }
    static bool fail(boost::system::error_code& ec, CastErrc e) {
        ec = make_error_code(e);
        return false;
    }

    int depth_ = 0;
    int index_ = 0;
};

// The line has been checked as UTF-8 already, so the parser need not do it again.
boost::json::parse_options event_options() noexcept {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    return options;
}

class EventParser {
public:
    EventParser() : parser_(event_options()) {}

    // The event on `line`, its parts valid until the next call.
    [[nodiscard]] boost::system::error_code parse(std::string_view line) {
        parser_.reset();
        // The data is never longer than its line: one allocation of the right size instead of a
        // string doubling its way through a long event.
        parser_.handler().data.reserve(line.size());
        boost::system::error_code ec;
        const std::size_t used = parser_.write_some(false, line.data(), line.size(), ec);
        if (!ec && used != line.size())
            ec = boost::json::error::extra_data;
        return ec;
    }
    [[nodiscard]] const EventHandler& event() const noexcept { return parser_.handler(); }

private:
    boost::json::basic_parser<EventHandler> parser_;
};

// The decimal text of an exit status; none for anything else.
std::optional<int> exit_status_of(std::string_view text) noexcept {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int status = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    if (ec != std::errc{} || end != text.data() + text.size() || text.front() == '-' ||
        status > 255)
        return std::nullopt;
    return status;
}

// A line of JSON whitespace alone holds nothing, like the empty line many files end with.
bool is_blank(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

ReplayError at_line(boost::system::error_code code, const std::string& subject,
                    std::uint64_t line) {
    // The reader's own UTF-8 error reads like the other reasons, the same on every platform.
    if (code == boost::system::errc::illegal_byte_sequence)
        code = CastErrc::not_utf8;
    return ReplayError{code, subject + ": line " + std::to_string(line)};
}

struct OpenRecording {
    LineReader lines;
    CastHeader header;
};

boost::system::result<OpenRecording, ReplayError> open_recording(const std::filesystem::path& path,
                                                                 const std::string& subject) {
    auto lines = LineReader::open(path);
    if (!lines)
        return ReplayError{lines.error(), subject};
    auto first = lines->next_line();
    while (first && *first && is_blank(**first))
        first = lines->next_line();
    const std::string where = subject + ":" + std::to_string(lines->line_number());
    if (!first) {
        if (first.error() == boost::system::errc::illegal_byte_sequence)
            return ReplayError{CastErrc::not_utf8, where};
        return ReplayError{first.error(), subject};
    }
    if (!*first)
        return ReplayError{CastErrc::header_missing, subject + ":1"};
    auto header = parse_cast_header(**first);
    if (!header)
        return ReplayError{header.error(), where};
    return OpenRecording{std::move(*lines), *header};
}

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

boost::asio::awaitable<boost::system::result<void, ReplayError>>
Conversation::take_resize(platform::TerminalSize want, const std::string& subject) {
    using std::chrono::steady_clock;
    const auto reached = steady_clock::now();
    std::optional<steady_clock::time_point> deadline;
    if (settings_.timeout_ms && *settings_.timeout_ms < static_cast<double>(reachable_ms))
        deadline = reached + std::chrono::duration_cast<steady_clock::duration>(
                                 std::chrono::duration<double, std::milli>(*settings_.timeout_ms));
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
    std::optional<steady_clock::time_point> deadline;
    // Beyond reach the deadline would not fit the clock, and is never reached.
    if (settings_.timeout_ms && *settings_.timeout_ms < static_cast<double>(reachable_ms))
        deadline = reached + std::chrono::duration_cast<steady_clock::duration>(
                                 std::chrono::duration<double, std::milli>(*settings_.timeout_ms));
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

const boost::system::error_category& cast_category() noexcept {
    static const CastCategory category;
    return category;
}

boost::system::error_code make_error_code(CastErrc e) noexcept {
    return {static_cast<int>(e), cast_category()};
}

boost::system::result<CastHeader> parse_cast_header(std::string_view line) {
    boost::system::error_code ec;
    const boost::json::value header = boost::json::parse(line, ec);
    if (ec)
        return ec;
    if (!header.is_object())
        return CastErrc::header_not_object;
    const auto& fields = header.get_object();
    CastHeader out;
    // An integer, as in every header written; 2.0 is refused like "2".
    const boost::json::value* version = fields.if_contains("version");
    const std::int64_t* whole = version == nullptr ? nullptr : version->if_int64();
    if (whole == nullptr || (*whole != 2 && *whole != 3))
        return CastErrc::version_unsupported;
    out.version = static_cast<int>(*whole);
    if (const boost::json::value* limit = fields.if_contains("idle_time_limit");
        limit != nullptr && !limit->is_null()) {
        const auto seconds = ordwell::number_of(*limit);
        if (!seconds || !(*seconds >= 0))
            return CastErrc::idle_time_limit_invalid;
        // A limit of 0 would cut every gap to nothing, which no recording means: it is no limit.
        if (*seconds > 0)
            out.idle_time_limit = wait_of_seconds(*seconds);
    }
    out.pty = fields.contains("pacely_pty");
    if (const boost::json::value* redact = fields.if_contains("pacely_redact")) {
        const auto* patterns = redact->if_array();
        if (patterns == nullptr)
            return CastErrc::redact_invalid;
        for (const auto& pattern : *patterns) {
            if (!pattern.is_string())
                return CastErrc::redact_invalid;
            out.redact.emplace_back(pattern.get_string());
        }
    }
    return out;
}

boost::system::result<CastHeader, ReplayError>
load_cast_header(const std::filesystem::path& file_path) {
    auto recording = open_recording(file_path, ordwell::quoted(ordwell::utf8_from_path(file_path)));
    if (!recording)
        return recording.error();
    return recording->header;
}

boost::asio::awaitable<CastResult> play_cast(LineReader& lines, const std::string& subject,
                                             CastHeader header, LineSink& out, LineSink& err,
                                             Waiter& waiter, Conversation* conversation,
                                             PlayedStatus* played) {
    EventParser parser;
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
            co_return at_line(line.error(), subject, lines.line_number());
        if (!*line) {
            if (turn.open) {
                if (auto taken = co_await take_turn(*conversation, turn, subject); !taken)
                    co_return taken.error();
            }
            co_return end;
        }
        const std::string_view text = **line;
        if (is_blank(text) || (header.version == 3 && text.starts_with('#')))
            continue;
        if (const auto ec = parser.parse(text))
            co_return at_line(ec, subject, lines.line_number());
        const EventHandler& event = parser.event();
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
                    co_return at_line(CastErrc::input_bytes_invalid, subject, lines.line_number());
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
            const auto status = exit_status_of(event.data);
            if (!status)
                co_return at_line(CastErrc::status_invalid, subject, lines.line_number());
            end = CastEnd{*status, std::exchange(signal, std::nullopt)};
        } else if (event.code == cast_signal_code) {
            // A number as "x" holds one, so "011" and "11" are the same signal.
            const auto number = exit_status_of(event.data);
            if (!number || !ends_process_by_default(*number))
                co_return at_line(CastErrc::signal_invalid, subject, lines.line_number());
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

boost::asio::awaitable<CastResult> read_file_cast(std::filesystem::path file_path,
                                                  TaskTiming timing, std::uint64_t repeat,
                                                  std::optional<TurnSettings> turns,
                                                  PlayedStatus* last_played,
                                                  PtyPlayback pty_playback) {
    const std::string subject = ordwell::quoted(ordwell::utf8_from_path(file_path));
    StreamSink out_stream(platform::StdStream::Out);
    StreamSink err_stream(platform::StdStream::Err);
    StoppingSink out(out_stream, timing.stop);
    StoppingSink err(err_stream, timing.stop);
    // A terminal takes the CR LF a terminal wrote; any other stream as the setting says.
    CookedSink cooked_out(out);
    CookedSink cooked_err(err);
    const bool cook = pty_playback == PtyPlayback::Cooked;
    LineSink& pty_out = cook && !platform::is_terminal(platform::StdStream::Out)
                            ? static_cast<LineSink&>(cooked_out)
                            : out;
    LineSink& pty_err = cook && !platform::is_terminal(platform::StdStream::Err)
                            ? static_cast<LineSink&>(cooked_err)
                            : err;
    const auto executor = co_await boost::asio::this_coro::executor;
    WaiterStack waiters(executor, timing);
    std::optional<StdinSource> input;
    std::optional<Conversation> conversation;
    // The terminal's echo comes back however the playback ends; the reading thread, which may
    // be left blocked, keeps it open.
    std::shared_ptr<platform::TerminalInput> terminal;
    struct EchoBack {
        std::shared_ptr<platform::TerminalInput>& terminal;
        ~EchoBack() {
            if (terminal)
                terminal->restore();
        }
    } echo_back{terminal};
    if (turns && turns->from_terminal) {
        auto opened = platform::TerminalInput::open();
        if (!opened)
            co_return ReplayError{opened.error(), "the controlling terminal"};
        terminal = std::move(*opened);
        input.emplace(executor,
                      [held = terminal](std::span<char> buffer) { return held->read(buffer); });
    } else if (turns) {
        input.emplace(executor);
    }
    if (turns) {
        conversation.emplace(*input, *turns,
                             [&waiters](std::chrono::steady_clock::time_point arrived) {
                                 waiters.restart_at(arrived);
                             });
        // Only a terminal is resized by its caller.
        if (platform::own_terminal_size())
            conversation->watch_window(platform::own_terminal_size);
    }
    std::optional<CastEnd> status;
    auto played =
        co_await repeat_passes(repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
            auto recording = open_recording(file_path, subject);
            if (!recording)
                co_return recording.error();
            CastHeader header = recording->header;
            // The recording's input was redacted as it was recorded; so is the caller's.
            if (conversation)
                if (auto redacting = conversation->redact_with(header.redact, subject); !redacting)
                    co_return redacting.error();
            // max_wait wins over the recording's own limit.
            if (timing.controls.max_wait)
                header.idle_time_limit.reset();
            const bool pty = header.pty;
            auto pass = co_await play_cast(recording->lines, subject, header, pty ? pty_out : out,
                                           pty ? pty_err : err, waiters.waiter(),
                                           conversation ? &*conversation : nullptr, last_played);
            if (!pass)
                co_return pass.error();
            for (CookedSink* cooked : {&cooked_out, &cooked_err})
                if (const auto e = cooked->flush())
                    co_return ReplayError{e, std::string(cooked->name())};
            if (*pass)
                status = *pass;
            co_return ReplayResult{};
        });
    if (!played)
        co_return played.error();
    co_return status;
}

} // namespace pacely
