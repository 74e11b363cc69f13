#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pacely {

// How the input that arrives at a turn is held against the turn's recorded input.
enum class InputMatch {
    // The same bytes, however they are chunked.
    Exact,
    // The same lines, each ended by LF, with spaces, tabs and CRs at the end of a line ignored.
    Line,
    // As many lines as the turn holds, whatever they say; one chunk when it holds no LF.
    Any,
};

enum class TurnState { Waiting, Taken, Failed };

// One turn of a conversation: the bytes of its "i" events, then, when `ends_input`, the end of
// the input. Decides the turn as soon as the bytes that arrived allow, a mismatch at its first
// differing byte. Holds a view of `input`, which must outlive it; its own memory doesn't grow
// with what arrives.
class TurnMatcher {
public:
    // Why a turn failed: a byte that differs, the input ending first, or input where the
    // recording's ended.
    enum class Failure { None, Differs, Ended, Unexpected };

    TurnMatcher(InputMatch match, std::string_view input, bool ends_input);

    // How many bytes of `chunk` the turn takes; the rest belongs to the next turn. Requires a
    // waiting turn and a chunk that is not empty.
    std::size_t feed(std::string_view chunk);
    // The input ended: the turn is taken if it waits only for that, else it fails.
    void end_input();

    [[nodiscard]] TurnState state() const noexcept { return state_; }
    [[nodiscard]] Failure failure() const noexcept { return failure_; }
    // Bytes the turn took so far.
    [[nodiscard]] std::uint64_t arrived() const noexcept { return arrived_; }
    // For a failed turn, the offset in what arrived of the byte that made it fail (the first
    // differing byte, or where the input ended).
    [[nodiscard]] std::uint64_t failed_at() const noexcept { return failed_at_; }

    // Why the turn failed, e.g. `expected "2+2\n", got "2+3\n"` or `input ended; expected
    // "2+2\n"`. Long inputs are shortened around the first differing byte, which it then names.
    [[nodiscard]] std::string report() const;
    // The report of a turn still waiting once `timeout_ms` has passed.
    [[nodiscard]] std::string timeout_report(double timeout_ms) const;

private:
    std::size_t feed_exact(std::string_view chunk);
    std::size_t feed_line(std::string_view chunk);
    std::size_t feed_any(std::string_view chunk);
    // After the bytes: only the end of the input may come.
    void fail_at_end(std::string_view chunk);
    void fail(Failure why, std::size_t expected_at, std::string_view chunk, std::size_t at);
    void bytes_done();
    void start_line() noexcept;
    void remember(std::string_view taken);
    [[nodiscard]] std::string expected_text(bool& shortened) const;
    [[nodiscard]] std::string got_text(bool& shortened) const;
    [[nodiscard]] std::string pending_report(std::string_view head) const;

    InputMatch match_;
    std::string_view input_;
    bool ends_input_;
    TurnState state_ = TurnState::Waiting;
    // Whether the bytes are all there and only the end of the input is awaited.
    bool bytes_done_ = false;
    // Exact: bytes of `input_` matched. Line: where the current line starts in `input_`.
    std::size_t at_ = 0;
    // Line: the current line's length without its end, the part of it matched, whether a space,
    // tab or CR that may end it arrived since, and whether the line ends with LF at all.
    std::size_t line_length_ = 0;
    std::size_t line_matched_ = 0;
    bool blank_pending_ = false;
    bool line_has_end_ = false;
    // Any: LFs the turn holds and LFs arrived.
    std::size_t lines_wanted_ = 0;
    std::size_t lines_arrived_ = 0;
    std::uint64_t arrived_ = 0;
    std::uint64_t failed_at_ = 0;
    Failure failure_ = Failure::None;
    // Where in `input_` the failure stands, for the window of the report.
    std::size_t expected_at_ = 0;
    // The last bytes that arrived before the failure, and those from it on in its chunk.
    std::string before_;
    std::string after_;
};

} // namespace pacely
