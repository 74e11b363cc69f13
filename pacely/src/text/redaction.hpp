#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>
#include <boost/system/result.hpp>

namespace pacely {

// The text every match of a redaction pattern becomes.
inline constexpr std::string_view redacted_text = "<REDACTED>";

// Why a redaction pattern can't be used.
struct RedactionError {
    std::string text;
};

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const RedactionError& e,
                                             const boost::source_location& loc);

// Regular expressions (ECMAScript syntax, `^` and `$` at the ends of the text only) whose every
// match is replaced by <REDACTED>. Where matches of two patterns overlap, the one that starts
// first wins, and of those starting together the longest; a match is never empty.
class Redaction {
public:
    Redaction() = default;

    // The patterns compiled; fails naming the first that is not a regular expression.
    [[nodiscard]] static boost::system::result<Redaction, RedactionError>
    compile(std::span<const std::string> patterns);

    [[nodiscard]] bool empty() const noexcept { return expressions_.empty(); }
    [[nodiscard]] const std::vector<std::string>& patterns() const noexcept { return patterns_; }

    // `text` with every match replaced. Fails naming the pattern when matching it is beyond the
    // engine's bound on work (a pattern that backtracks without end).
    [[nodiscard]] boost::system::result<std::string, RedactionError>
    apply(std::string_view text) const;

    // Where the first match in `text` at or after `from` lies. Unless `final`, more text may
    // follow: a match that reaches the end, or text there that could still begin one, comes back
    // as `whole` false, from where it starts. `text` before `from` is context for assertions
    // such as `\b`; `at_start` says whether `text` begins the whole text. Fails as apply() does.
    struct Found {
        std::size_t start = 0;
        std::size_t end = 0;
        bool whole = true;
    };
    [[nodiscard]] boost::system::result<std::optional<Found>, RedactionError>
    find(std::string_view text, std::size_t from, bool final, bool at_start) const;

private:
    std::vector<std::string> patterns_;
    std::vector<boost::regex> expressions_;
};

// A stream's text redacted as it comes, however it is cut into chunks: text that could still be
// the start of a match is held back until the chunks after it decide, up to a bounded length.
// Each piece that comes out keeps the time of the chunk its first byte came in.
class StreamRedaction {
public:
    struct Piece {
        std::uint64_t time = 0;
        std::string text;
    };

    // Text held back at most: past it, what is held is redacted whole, as a match cut short.
    static constexpr std::size_t hold_limit = std::size_t{16} << 10;

    explicit StreamRedaction(const Redaction& redaction) : redaction_(&redaction) {}

    // Takes `chunk`, which came at `time`, and appends to `out` what can't change any more.
    void feed(std::string_view chunk, std::uint64_t time, std::vector<Piece>& out);
    // The stream ended: appends what was held, redacted as a text that ends there.
    void finish(std::vector<Piece>& out);
    // Appends what was held as finish() does, but redacting all of it from where a match could
    // start, since the rest of that match may still come; for a bound on memory.
    void release(std::vector<Piece>& out);
    // The same text tried as if the stream ended now, the held text staying held.
    [[nodiscard]] std::string ending_now() const;

    // The time of the first byte held back, none when nothing is.
    [[nodiscard]] std::optional<std::uint64_t> held_since() const;
    [[nodiscard]] std::size_t held() const noexcept { return text_.size() - context_; }
    // Why a pattern could not be matched; from then on nothing more comes out, as what follows
    // can't be told free of secrets.
    [[nodiscard]] const std::optional<RedactionError>& error() const noexcept { return error_; }

private:
    // Where a chunk starts in `text_`, and its time.
    struct Mark {
        std::size_t at = 0;
        std::uint64_t time = 0;
    };
    // Redacts `text_` after the context; up to `keep_from` when not final, then drops what went.
    void emit(bool final, bool redact_rest, std::vector<Piece>* out);
    void put(std::size_t at, std::string_view text, std::vector<Piece>& out) const;

    const Redaction* redaction_;
    // One byte already sent, for assertions that look behind, then the held text.
    std::string text_;
    std::size_t context_ = 0;
    std::vector<Mark> marks_;
    bool at_start_ = true;
    std::optional<RedactionError> error_;
};

} // namespace pacely
