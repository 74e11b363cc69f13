#include "conversation/turn_matcher.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <ordwell/quoted.hpp>
#include <ordwell/utf8.hpp>

namespace pacely {
namespace {

// A report stays one readable line: an input longer than this is shown as a window around where
// it went wrong, so many bytes before it and after it.
constexpr std::size_t whole_up_to = 64;
constexpr std::size_t context_before = 24;
constexpr std::size_t context_after = 40;

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r';
}

// A cut inside a UTF-8 character would show its halves as bytes; these move the cut to the
// character's edge. A byte that is not part of a character is one of its own.
std::size_t start_of_character(std::string_view text, std::size_t at) noexcept {
    if (at >= text.size())
        return at;
    // A character is at most four bytes: one of the three before `at` may start the one it is in.
    for (std::size_t back = 1; back <= 3 && back <= at; ++back)
        if (ordwell::utf8::decode_one(text.substr(at - back)).length > back)
            return at - back;
    return at;
}

std::size_t end_of_character(std::string_view text, std::size_t at) noexcept {
    const std::size_t start = start_of_character(text, at);
    return start == at ? at : start + ordwell::utf8::decode_one(text.substr(start)).length;
}

// `text` without a UTF-8 character that its end cuts short, as the end of a chunk may.
std::string_view whole_characters(std::string_view text) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const std::string_view tail = text.substr(text.size() - back);
        if (ordwell::utf8::decode_one(tail).length == 1 && ordwell::utf8::valid_prefix(tail) == 0 &&
            ordwell::utf8::invalid_prefix(tail).cut_off)
            return text.substr(0, text.size() - back);
    }
    return text;
}

std::string milliseconds_text(double ms) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, ms);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

} // namespace

TurnMatcher::TurnMatcher(InputMatch match, std::string_view input, bool ends_input)
    : match_(match), input_(input), ends_input_(ends_input) {
    if (match_ == InputMatch::Line)
        start_line();
    if (match_ == InputMatch::Any)
        lines_wanted_ = static_cast<std::size_t>(std::count(input_.begin(), input_.end(), '\n'));
    const bool nothing_to_match =
        input_.empty() || (match_ == InputMatch::Line && !line_has_end_ && line_length_ == 0);
    if (nothing_to_match)
        bytes_done();
}

std::size_t TurnMatcher::feed(std::string_view chunk) {
    std::size_t taken = 0;
    if (!bytes_done_) {
        switch (match_) {
        case InputMatch::Exact:
            taken = feed_exact(chunk);
            break;
        case InputMatch::Line:
            taken = feed_line(chunk);
            break;
        case InputMatch::Any:
            taken = feed_any(chunk);
            break;
        }
    }
    if (state_ != TurnState::Waiting && state_ != TurnState::Taken)
        return taken;
    remember(chunk.substr(0, taken));
    arrived_ += taken;
    if (bytes_done_ && state_ == TurnState::Waiting && taken < chunk.size())
        fail_at_end(chunk.substr(taken));
    return taken;
}

std::size_t TurnMatcher::feed_exact(std::string_view chunk) {
    const std::size_t n = std::min(chunk.size(), input_.size() - at_);
    const auto [got, want] = std::mismatch(chunk.begin(), chunk.begin() + static_cast<long>(n),
                                           input_.begin() + static_cast<long>(at_));
    const auto same = static_cast<std::size_t>(got - chunk.begin());
    if (same < n) {
        fail(Failure::Differs, at_ + same, chunk, same);
        return same;
    }
    at_ += n;
    if (at_ == input_.size())
        bytes_done();
    return n;
}

void TurnMatcher::start_line() noexcept {
    const std::size_t end = input_.find('\n', at_);
    line_has_end_ = end != std::string_view::npos;
    std::size_t length = (line_has_end_ ? end : input_.size()) - at_;
    while (length > 0 && is_blank(input_[at_ + length - 1]))
        --length;
    line_length_ = length;
    line_matched_ = 0;
    blank_pending_ = false;
}

std::size_t TurnMatcher::feed_line(std::string_view chunk) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c == '\n') {
            if (!line_has_end_ || line_matched_ < line_length_) {
                fail(Failure::Differs, at_ + line_matched_, chunk, i);
                return i;
            }
            at_ = input_.find('\n', at_) + 1;
            start_line();
            if (at_ == input_.size() || (!line_has_end_ && line_length_ == 0)) {
                bytes_done();
                return i + 1;
            }
            continue;
        }
        if (!blank_pending_ && line_matched_ < line_length_ && c == input_[at_ + line_matched_]) {
            // A line that the recording didn't end is over once its last byte is there.
            if (++line_matched_ == line_length_ && !line_has_end_) {
                bytes_done();
                return i + 1;
            }
            continue;
        }
        if (is_blank(c)) {
            // Ignored if the line ends before anything else comes.
            blank_pending_ = true;
            continue;
        }
        fail(Failure::Differs, at_ + line_matched_, chunk, i);
        return i;
    }
    return chunk.size();
}

std::size_t TurnMatcher::feed_any(std::string_view chunk) {
    if (lines_wanted_ == 0) {
        bytes_done();
        return chunk.size();
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '\n' && ++lines_arrived_ == lines_wanted_) {
            bytes_done();
            return i + 1;
        }
    }
    return chunk.size();
}

void TurnMatcher::bytes_done() {
    bytes_done_ = true;
    if (!ends_input_)
        state_ = TurnState::Taken;
}

void TurnMatcher::fail_at_end(std::string_view chunk) {
    fail(Failure::Unexpected, input_.size(), chunk, 0);
}

void TurnMatcher::end_input() {
    if (state_ != TurnState::Waiting)
        return;
    if (bytes_done_) {
        state_ = TurnState::Taken;
        return;
    }
    std::size_t expected_at = std::min<std::size_t>(arrived_, input_.size());
    if (match_ == InputMatch::Exact)
        expected_at = at_;
    else if (match_ == InputMatch::Line)
        expected_at = at_ + line_matched_;
    fail(Failure::Ended, expected_at, {}, 0);
}

void TurnMatcher::fail(Failure why, std::size_t expected_at, std::string_view chunk,
                       std::size_t at) {
    remember(chunk.substr(0, at));
    arrived_ += at;
    failed_at_ = arrived_;
    failure_ = why;
    expected_at_ = expected_at;
    state_ = TurnState::Failed;
    // From the failing byte to the end of its line, as far as this chunk shows it.
    std::string_view rest = chunk.substr(at);
    if (const std::size_t end = rest.find('\n'); end != std::string_view::npos)
        rest = rest.substr(0, end + 1);
    if (rest.size() > context_after)
        rest = rest.substr(0, start_of_character(rest, context_after));
    after_.assign(whole_characters(rest));
}

void TurnMatcher::remember(std::string_view taken) {
    if (taken.size() >= context_before) {
        before_.assign(taken.substr(taken.size() - context_before));
        return;
    }
    before_.append(taken);
    if (before_.size() > context_before)
        before_.erase(0, before_.size() - context_before);
}

std::string TurnMatcher::expected_text(bool& shortened) const {
    if (input_.size() <= whole_up_to)
        return ordwell::quoted_bytes(input_);
    shortened = true;
    const std::size_t from = start_of_character(
        input_, expected_at_ > context_before ? expected_at_ - context_before : 0);
    const std::size_t to =
        end_of_character(input_, std::min(input_.size(), expected_at_ + context_after));
    return (from > 0 ? "..." : "") + ordwell::quoted_bytes(input_.substr(from, to - from)) +
           (to < input_.size() ? "..." : "");
}

std::string TurnMatcher::got_text(bool& shortened) const {
    const std::uint64_t before = failure_ == Failure::None ? arrived_ : failed_at_;
    std::string_view head = before_;
    const bool cut = before > head.size();
    if (cut) {
        shortened = true;
        while (!head.empty() && ordwell::utf8::is_continuation(head.front()))
            head.remove_prefix(1);
    }
    return (cut ? "..." : "") + ordwell::quoted_bytes(std::string(head) + after_);
}

std::string TurnMatcher::pending_report(std::string_view head) const {
    bool shortened = false;
    std::string text = std::string(head) + "; expected " + expected_text(shortened);
    if (arrived_ > 0)
        text += ", got " + got_text(shortened);
    return text;
}

std::string TurnMatcher::report() const {
    switch (failure_) {
    case Failure::None:
        return {};
    case Failure::Ended:
        return pending_report("input ended");
    case Failure::Unexpected:
        return "expected the end of input, got " + ordwell::quoted_bytes(after_);
    case Failure::Differs:
        break;
    }
    bool shortened = false;
    std::string text = "expected " + expected_text(shortened);
    text += ", got " + got_text(shortened);
    if (shortened)
        text += " (first difference at byte " + std::to_string(failed_at_ + 1) + ")";
    return text;
}

std::string TurnMatcher::timeout_report(double timeout_ms) const {
    return pending_report("no input within " + milliseconds_text(timeout_ms) + " ms");
}

} // namespace pacely
