#include "library/call_match.hpp"

#include <algorithm>

#include <ordwell/utf8.hpp>

#include "text/shell_words.hpp"

namespace pacely {
namespace {

// The next unit of `text` at `at`: one UTF-8 character, or one byte that is not part of one.
std::string_view unit_at(std::string_view text, std::size_t at) noexcept {
    return text.substr(at, ordwell::utf8::decode_one(text.substr(at)).length);
}

// A word that is not UTF-8 as bash, zsh and ksh read $'...': each byte that is not part of a
// character, and each control, as \xhh.
std::string ansi_c_word(std::string_view word) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out = "$'";
    while (!word.empty()) {
        const auto [c, length] = ordwell::utf8::decode_one(word);
        const auto byte = static_cast<unsigned char>(word.front());
        if (c == U'\\' || c == U'\'') {
            out.push_back('\\');
            out.push_back(word.front());
        } else if ((c == U'\uFFFD' && length == 1) || c < U' ' || c == U'\x7F') {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xFU]);
        } else {
            out.append(word.substr(0, length));
        }
        word.remove_prefix(length);
    }
    out.push_back('\'');
    return out;
}

// A word of a call as a message shows it: as a shell reads it, its bytes apart from text.
std::string readable_word(std::string_view word) {
    if (ordwell::utf8::is_valid(word))
        return shell_word(word, BareWords::Readable);
    return ansi_c_word(word);
}

// How many leading arguments agree, and whether the whole lists do.
std::size_t agreeing(const CallShape& shape, std::span<const std::string> args) {
    std::size_t n = 0;
    while (n < shape.words.size() && n < args.size()) {
        const std::string& word = shape.words[n];
        // `**` can stand for several arguments or none, so position by position comparison stops
        // there: the patterns `build`, `**` against `build`, `x` agree on 1.
        if (shape.patterns ? word == "**" || !glob_match(word, args[n]) : word != args[n])
            break;
        ++n;
    }
    return n;
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // The classic backtracking walk: on a mismatch the last star takes one more unit.
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (c == '?') {
                ++p;
                t += unit_at(text, t).size();
                continue;
            }
            // A backslash makes the next character literal, so `\*` matches only a star. As the
            // last character of the pattern it stands for itself.
            const std::size_t at = c == '\\' && p + 1 < pattern.size() ? p + 1 : p;
            const std::string_view want = unit_at(pattern, at);
            if (text.substr(t, want.size()) == want) {
                p = at + want.size();
                t += want.size();
                continue;
            }
        }
        if (!star_p)
            return false;
        // With `*ab` against `aab`, the star first takes nothing and `b` fails against the second
        // `a`. The star then takes one `a`, and `ab` matches the rest.
        p = *star_p;
        star_t += unit_at(text, star_t).size();
        t = star_t;
    }
    // The text is used up, so only stars, which can match nothing, may remain.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool args_match(std::span<const std::string> patterns, std::span<const std::string> args) {
    if (patterns.empty())
        return args.empty();
    if (patterns.front() == "**") {
        // Tries each count of arguments for `**`, from none to all of them. For `**`, `x` against
        // `a`, `x`, skipping 0 fails and skipping 1 matches.
        for (std::size_t skip = 0; skip <= args.size(); ++skip)
            if (args_match(patterns.subspan(1), args.subspan(skip)))
                return true;
        return false;
    }
    return !args.empty() && glob_match(patterns.front(), args.front()) &&
           args_match(patterns.subspan(1), args.subspan(1));
}

std::string call_text(std::string_view command, std::span<const std::string> args) {
    std::string line = readable_word(command);
    for (const auto& arg : args) {
        line.push_back(' ');
        line += readable_word(arg);
    }
    return line;
}

std::string command_name(std::string_view word) {
    const std::size_t slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    // A word that is just ".exe" is kept, as removing the ending would leave nothing. Case is
    // ignored for ASCII letters, so `C:\bin\Git.EXE` becomes `Git`.
    if (word.size() > 4) {
        std::string tail(word.substr(word.size() - 4));
        std::ranges::transform(tail, tail.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        });
        if (tail == ".exe")
            word.remove_suffix(4);
    }
    return std::string(word);
}

std::optional<Nearest> nearest_call(std::span<const CallShape> shapes,
                                    std::span<const std::string> args) {
    std::optional<Nearest> best;
    std::size_t best_gap = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::size_t agree = agreeing(shapes[i], args);
        const std::size_t size = shapes[i].words.size();
        // The sizes are unsigned, so the smaller is taken from the larger to keep the difference
        // from wrapping.
        const std::size_t gap = size > args.size() ? size - args.size() : args.size() - size;
        // differs_at counts from 1, hence the `+ 1`. For the arguments `a`, `b`, the shapes `a`
        // and `a`, `c` both agree on 1; the second wins with a gap of 0 against 1. On a full tie
        // the earlier shape stays.
        if (!best || agree + 1 > best->differs_at ||
            (agree + 1 == best->differs_at && gap < best_gap)) {
            best = Nearest{i, agree + 1};
            best_gap = gap;
        }
    }
    return best;
}

} // namespace pacely
