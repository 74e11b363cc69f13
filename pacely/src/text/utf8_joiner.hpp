#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pacely {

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

} // namespace pacely
