#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pacely {

// The code of this project's own event, just before "x", holding the number (as on Linux) of the
// signal that ended the recorded command; "x" then holds 128 plus it, for players that skip it.
inline constexpr std::string_view cast_signal_code = "signal";

// The code of this project's own event that holds input whose bytes are not UTF-8, escaped as
// escape_bytes() has it; in place of "i", which holds text.
inline constexpr std::string_view cast_input_bytes_code = "ib";

// One stream's bytes, arriving in chunks, made into whole UTF-8 text: a sequence cut off at the
// end of a chunk waits for the next one, and each maximal invalid subsequence becomes one U+FFFD,
// so the text is the same however the stream was cut.
class Utf8Joiner {
public:
    // What becomes of a maximal invalid subsequence: one U+FFFD, or its own bytes, for a stream
    // that is kept as bytes (and whose text then need not be UTF-8).
    enum class Invalid { Replaced, Kept };

    explicit Utf8Joiner(Invalid invalid = Invalid::Replaced) noexcept : invalid_(invalid) {}

    // Appends to `out` the text of what was held back followed by `chunk`, holding back a
    // sequence cut off at its end.
    void add(std::string_view chunk, std::string& out);

    // Appends what is still held back, as one U+FFFD: the stream ended inside a sequence.
    void finish(std::string& out);

    // How many U+FFFD were put in (or invalid subsequences kept) so far.
    [[nodiscard]] std::uint64_t replaced() const noexcept { return replaced_; }

private:
    // Appends the text of `bytes` up to a sequence cut off at its end; the bytes taken.
    std::size_t convert(std::string_view bytes, std::string& out);

    Invalid invalid_;
    std::string held_;
    std::uint64_t replaced_ = 0;
};

// All of `bytes` as UTF-8 text, the way a Utf8Joiner makes a stream that ends after them.
[[nodiscard]] std::string utf8_text(std::string_view bytes);

// Microseconds as seconds with six decimals: 1500 is "0.001500".
[[nodiscard]] std::string cast_time(std::uint64_t micros);

// The asciicast v2 header line, LF included: a `width` by `height` terminal, `unix_seconds` as
// its timestamp and `command` (UTF-8) as its command.
[[nodiscard]] std::string cast_header(std::int64_t unix_seconds, std::string_view command,
                                      int width = 80, int height = 24);

// Appends the event line `[time, "code", "text"]` and its LF to `line`; `text` must be UTF-8.
void append_cast_event(std::string& line, std::uint64_t micros, std::string_view code,
                       std::string_view text);

} // namespace pacely
