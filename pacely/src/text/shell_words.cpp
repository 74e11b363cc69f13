/*
 * Builds a shell command line from separate words: a word stays bare if each of its bytes passes a
 * test, and is put in single quotes otherwise.
 */
#include "text/shell_words.hpp"

#include <algorithm>

namespace pacely {
namespace {

bool stands_bare(char c, BareWords bare) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("%+,-./:=@_").find(c) != std::string_view::npos)
        return true;
    // Where char is signed, bytes from 0x80 on are negative, so the comparison needs the cast.
    return bare == BareWords::Readable && (c == '^' || static_cast<unsigned char>(c) >= 0x80);
}

} // namespace

std::string shell_quoted(std::string_view text) {
    // Inside single quotes only a quote itself needs care: end the quotes, escape it, reopen.
    std::string out = "'";
    // For example, it's becomes 'it'\''s'.
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string shell_word(std::string_view word, BareWords bare) {
    // all_of is true for an empty range, so without the first test an empty word would vanish from
    // the line instead of becoming ''.
    if (!word.empty() && std::ranges::all_of(word, [bare](char c) { return stands_bare(c, bare); }))
        return std::string(word);
    return shell_quoted(word);
}

std::string shell_line(std::span<const std::string> words, BareWords bare) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty())
            line.push_back(' ');
        line += shell_word(word, bare);
    }
    return line;
}

} // namespace pacely
