// parse_command on one text, the first byte choosing the PowerShell flag. Besides the rules that
// hold for every text, words quoted the way the rules describe must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ordwell/args_map.hpp>

#include "fuzz_support.hpp"

namespace {

// Puts parse_command through three kinds of check on each input. The raw text is parsed and held
// to rules that need no knowledge of the quoting. Where the text has no quoting at all, the result
// is compared with a plain split at spaces. Then words cut from the same text are quoted by two
// small writers and must parse back to themselves. All comparisons use one flat list, the command
// first and the arguments after it, with an empty command left out.
std::vector<std::string> words_of(const ordwell::ParsedCommand& parsed) {
    std::vector<std::string> words;
    if (!parsed.command.empty())
        words.push_back(parsed.command);
    words.insert(words.end(), parsed.args.begin(), parsed.args.end());
    return words;
}

bool is_unicode_white_space(char32_t c) {
    constexpr char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                   0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                   0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t s : spaces)
        if (c == s)
            return true;
    return false;
}

// Whether the text holds white space other than U+0020, or any quote or backslash: without
// them the words are the text's runs of other characters.
bool needs_more_than_spaces(std::string_view text) {
    // The text must be valid UTF-8: well_formed_length gives 0 on a malformed sequence, so nothing
    // would be removed and the loop would not end. The caller tests validity first.
    while (!text.empty()) {
        const std::size_t n = fuzz::well_formed_length(text);
        const char32_t c = fuzz::code_point_of(text.substr(0, n));
        if ((c != U' ' && is_unicode_white_space(c)) || c == U'"' || c == U'\'' || c == U'\\')
            return true;
        text.remove_prefix(n);
    }
    return false;
}

std::string double_quoted(const std::vector<std::string_view>& words) {
    std::string line;
    for (const auto word : words) {
        // After the first word the line holds at least its two quotes, so it is empty only before
        // that word.
        if (!line.empty())
            line += ' ';
        line += '"';
        for (const char c : word) {
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

// PowerShell's form: single quotes, with a single quote inside written twice.
std::string single_quoted(const std::vector<std::string_view>& words) {
    std::string line;
    for (const auto word : words) {
        if (!line.empty())
            line += ' ';
        line += '\'';
        for (const char c : word) {
            if (c == '\'')
                line += '\'';
            line += c;
        }
        line += '\'';
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    const bool powershell = (bytes.byte() & 1) != 0;
    const std::string_view text = bytes.rest();

    const auto parsed = ordwell::parse_command(text, powershell);
    const auto words = words_of(parsed);
    fuzz::check(!parsed.command.empty() || parsed.args.empty(), "no arguments without a command");
    std::size_t total = 0;
    for (const auto& word : words) {
        fuzz::check(!word.empty(), "no word is empty");
        total += word.size();
    }
    fuzz::check(total <= text.size(), "the words hold no more than the text");
    const bool valid = fuzz::is_valid_utf8(text);
    if (valid)
        for (const auto& word : words)
            fuzz::check(fuzz::is_valid_utf8(word), "UTF-8 in, UTF-8 words out");
    // Without that pair the opposite flag must give the same words.
    if (text.find("''") == std::string_view::npos)
        fuzz::check(words_of(ordwell::parse_command(text, !powershell)) == words,
                    "the flag matters only for two single quotes in a row");
    if (valid && !needs_more_than_spaces(text)) {
        std::vector<std::string> runs;
        for (const auto part : fuzz::split(text, ' '))
            if (!part.empty())
                runs.emplace_back(part);
        // Two spaces in a row leave an empty part, which is dropped: "a  b" gives a and b.
        fuzz::check(words == runs, "unquoted words are the runs between spaces");
    }

    // The text's NUL-separated parts as words, quoted and read back.
    std::vector<std::string_view> chosen;
    // Empty parts are skipped because the parser must give no empty word, so they could not read
    // back. The parts need not be UTF-8.
    for (const auto part : fuzz::split(text, '\0'))
        if (!part.empty())
            chosen.push_back(part);
    const std::vector<std::string> want(chosen.begin(), chosen.end());
    fuzz::check(words_of(ordwell::parse_command(double_quoted(chosen), powershell)) == want,
                "double-quoted words with \\ before \\ and \" read back");
    // The flag is fixed to true here, since a doubled single quote stands for one only in that
    // mode.
    fuzz::check(words_of(ordwell::parse_command(single_quoted(chosen), true)) == want,
                "single-quoted words with '' for ' read back under PowerShell");
    return 0;
}
