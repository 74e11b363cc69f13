/*
 * Replaces every match of a set of patterns with a fixed marker, in one complete string or in a
 * stream that arrives in chunks. Redaction::find does the matching for both: apply calls it on
 * complete text, while StreamRedaction::emit calls it with partial matching on until the stream
 * ends. feed, finish and release end in emit and differ in the two flags they pass. emit then
 * trims text_, context_ and marks_ together, since the held length and the times are read from all
 * three. An error in find ends apply, and leaves a stream silent for good.
 */
#include "text/redaction.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/throw_exception.hpp>

#include <ordwell/quoted.hpp>

namespace pacely {

boost::system::result<Redaction, RedactionError>
Redaction::compile(std::span<const std::string> patterns) {
    Redaction redaction;
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            return RedactionError{"an empty --redact pattern would match everywhere"};
        try {
            // Without no_mod_m, `^` and `$` would also match around every line end.
            redaction.expressions_.emplace_back(pattern,
                                                boost::regex::ECMAScript | boost::regex::no_mod_m);
        } catch (const std::runtime_error& e) {
            // The regex constructor reports bad syntax with an exception derived from
            // std::runtime_error, so the first bad pattern ends up here.
            return RedactionError{"--redact " + ordwell::quoted(pattern) +
                                  " is not a regular expression: " + e.what()};
        }
        // Grows in step with expressions_, so that index i in find names the pattern that failed.
        redaction.patterns_.push_back(pattern);
    }
    return redaction;
}

boost::system::result<std::optional<Redaction::Found>, RedactionError>
Redaction::find(std::string_view text, std::size_t from, bool final, bool at_start) const {
    std::optional<Found> best;
    // Empty matches are ruled out because the callers continue at the end of a match: one of zero
    // length would leave them at the same place for ever.
    auto flags = boost::match_default | boost::match_not_null;
    if (!final)
        flags |= boost::match_partial;
    // Only the text's own start is the start of the text.
    if (from > 0)
        flags |= boost::match_prev_avail | boost::match_not_bol | boost::match_not_bob;
    else if (!at_start)
        flags |= boost::match_not_bol | boost::match_not_bob | boost::match_not_bow;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    boost::cmatch m;
    for (std::size_t i = 0; i < expressions_.size(); ++i) {
        try {
            if (!boost::regex_search(begin + from, end, m, expressions_[i], flags))
                continue;
        } catch (const std::runtime_error&) {
            // The engine's bound on backtracking, which such a pattern passes on some texts.
            return RedactionError{"--redact " + ordwell::quoted(patterns_[i]) +
                                  " backtracks too much to be matched"};
        }
        // A partial match has m[0].matched false, so it starts out as not whole. Offsets count
        // from the start of `text`, not from `from`.
        Found found{static_cast<std::size_t>(m[0].first - begin),
                    static_cast<std::size_t>(m[0].second - begin), m[0].matched};
        // A match up to the end may go on in the text that follows.
        if (!final && found.end == text.size())
            found.whole = false;
        if (!found.whole)
            found.end = text.size();
        // The earlier start wins. On a tie an undecided match beats a whole one, as it may still
        // grow longer. With "xabc" and more to come, "ab" gives 1 to 3 and "abcd" an undecided 1
        // to 4, so the second wins and the text from 1 on is held.
        const bool better = !best || found.start < best->start ||
                            (found.start == best->start &&
                             (!found.whole || (best->whole && found.end > best->end)));
        if (better)
            best = found;
    }
    return best;
}

boost::system::result<std::string, RedactionError> Redaction::apply(std::string_view text) const {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // The search gets the whole text and an offset, not a shortened view, so that assertions
        // can still see the byte before `at`.
        const auto found = find(text, at, true, true);
        if (!found)
            return found.error();
        if (!*found)
            break;
        out.append(text.substr(at, (*found)->start - at));
        out += redacted_text;
        at = (*found)->end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return boost::system::result<std::string, RedactionError>(boost::system::in_place_value,
                                                              std::move(out));
}

void StreamRedaction::feed(std::string_view chunk, std::uint64_t time, std::vector<Piece>& out) {
    if (chunk.empty() || error_)
        return;
    // Must come before the append, while text_.size() is still the index of the chunk's first
    // byte.
    marks_.push_back(Mark{text_.size(), time});
    text_ += chunk;
    emit(false, false, &out);
    // Measured after emit, so a chunk longer than the limit is fine as long as little of it stays
    // undecided.
    if (held() > hold_limit)
        release(out);
}

// With `final` set a match cut short no longer counts, so held text that only began one comes out
// in clear.
void StreamRedaction::finish(std::vector<Piece>& out) {
    emit(true, false, &out);
}

void StreamRedaction::release(std::vector<Piece>& out) {
    emit(false, true, &out);
}

// Finishes a copy, so this stream's held text and marks stay as they are.
std::string StreamRedaction::ending_now() const {
    StreamRedaction copy(*this);
    std::vector<Piece> pieces;
    copy.finish(pieces);
    std::string text;
    for (const auto& piece : pieces)
        text += piece.text;
    return text;
}

std::optional<std::uint64_t> StreamRedaction::held_since() const {
    if (held() == 0)
        return std::nullopt;
    // There is a mark whenever text is held: emit clears the marks only when nothing stays, and
    // otherwise moves the first one to the first held byte.
    return marks_.front().time;
}

void StreamRedaction::put(std::size_t at, std::string_view text, std::vector<Piece>& out) const {
    if (text.empty())
        return;
    // The chunk the text starts in gives its time.
    auto mark = std::upper_bound(marks_.begin(), marks_.end(), at,
                                 [](std::size_t a, const Mark& m) { return a < m.at; });
    // With marks at 1 and 5, a text at 4 finds the mark at 5 and takes the time of the one before
    // it, at 1.
    const std::uint64_t time = mark == marks_.begin() ? 0 : std::prev(mark)->time;
    if (!out.empty() && out.back().time == time)
        out.back().text += text;
    else
        out.push_back(Piece{time, std::string(text)});
}

void StreamRedaction::emit(bool final, bool redact_rest, std::vector<Piece>* out) {
    if (error_)
        return;
    // The context byte has already been sent, so both the search and the output start after it.
    std::size_t at = context_;
    // Index of the first byte to hold back; it stays at the end unless a match is undecided.
    std::size_t keep = text_.size();
    // Clear text split where the chunks it came in begin, so each part keeps its own time.
    const auto put_clear = [&](std::size_t from, std::size_t to) {
        while (from < to) {
            auto next = std::upper_bound(marks_.begin(), marks_.end(), from,
                                         [](std::size_t a, const Mark& m) { return a < m.at; });
            const std::size_t stop = next == marks_.end() ? to : std::min(to, next->at);
            put(from, std::string_view(text_).substr(from, stop - from), *out);
            from = stop;
        }
    };
    while (at < text_.size()) {
        const auto result = redaction_->find(text_, at, final, at_start_ && context_ == 0);
        if (!result) {
            // What was held goes nowhere: it may hold the secret the pattern was for.
            error_ = result.error();
            text_.clear();
            marks_.clear();
            // Has to go to zero with the text, or held() would subtract 1 from 0 and wrap around.
            context_ = 0;
            return;
        }
        const auto& found = *result;
        if (!found)
            break;
        if (!found->whole) {
            keep = found->start;
            break;
        }
        put_clear(at, found->start);
        put(found->start, redacted_text, *out);
        at = found->end;
    }
    if (at < keep)
        put_clear(at, keep);
    // The whole undecided tail becomes one marker, and moving `keep` to the end leaves nothing
    // held.
    if (keep < text_.size() && redact_rest) {
        put(keep, redacted_text, *out);
        keep = text_.size();
    }
    // Nothing has gone out, so there is no byte to keep as context, and at_start_ must stay true
    // for `^`. Going on would also wrap `keep - 1` around.
    if (keep == 0)
        return;
    if (keep == text_.size()) {
        marks_.clear();
    } else {
        // The chunk `keep` falls in stays, starting there; those before it have gone.
        auto first = std::upper_bound(marks_.begin(), marks_.end(), keep,
                                      [](std::size_t a, const Mark& m) { return a < m.at; });
        // std::prev is valid here because the first mark is never after `keep`.
        marks_.erase(marks_.begin(), std::prev(first));
        marks_.front().at = keep;
    }
    // One byte that went stays as the context of what is held.
    const std::size_t drop = keep - 1;
    // For the pattern "token" and a first chunk "a tok", `keep` is 2: "a " goes out, one byte is
    // dropped, text_ becomes " tok", and the mark moves from 2 to 1.
    text_.erase(0, drop);
    context_ = 1;
    at_start_ = false;
    for (auto& m : marks_)
        m.at -= drop;
}

void throw_exception_from_error(const RedactionError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.text), loc);
}

} // namespace pacely
