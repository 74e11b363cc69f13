#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pacely {

// Which words stand bare in a shell line; the others go in single quotes.
enum class BareWords {
    // ASCII letters, digits and %+,-./:=@_ only, which every POSIX shell reads as they stand.
    Portable,
    // Those, ^ and every byte from 0x80 on too, so that a message shows non-ASCII text as it is.
    Readable,
};

// `text` in single quotes for a POSIX shell, each quote in it as '\''.
[[nodiscard]] std::string shell_quoted(std::string_view text);

// `word` as it stands when it is not empty and holds only bytes that `bare` allows, else
// shell_quoted(word).
[[nodiscard]] std::string shell_word(std::string_view word, BareWords bare);

// The words as shell_word writes them, one space between each two.
[[nodiscard]] std::string shell_line(std::span<const std::string> words, BareWords bare);

} // namespace pacely
