/*
 * Writes a library's index as lines of tab-separated fields and reads it back by searching the
 * text. Strings and lists are stored as JSON, which escapes tabs and newlines, so a raw tab ends a
 * field and a raw newline ends a line. Lookups build the start of the wanted line with the same
 * helpers that wrote it, compare bytes and parse only the lines they hit. A change to how a field
 * is written must therefore hold for both sides, or lookups find nothing.
 */
#include "library/library_index.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace pacely {
namespace {

namespace json = boost::json;

constexpr std::string_view magic = "pacely-index 1 ";

std::string json_string(std::string_view text) {
    return json::serialize(json::string(text));
}

std::string json_words(std::span<const std::string> words) {
    json::array out;
    for (const auto& w : words)
        out.emplace_back(w);
    return json::serialize(out);
}

// The index holds arguments as bytes, which need not be UTF-8.
json::parse_options bytes_options() noexcept {
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    return options;
}

bool read_words(std::string_view text, std::vector<std::string>& words) {
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec, {}, bytes_options());
    return !ec && read_string_list(v, words);
}

bool read_string(std::string_view text, std::string& out) {
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec, {}, bytes_options());
    if (ec || !v.is_string())
        return false;
    out = v.get_string();
    return true;
}

// The whole text must be the number: 12x stops at the x and fails, as do an empty text, an
// overflow and a minus sign for an unsigned field.
template <class T> bool read_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// The fields of one line, split at its tabs.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// A file's line: kind (E exact, P patterns, N no call), command, arguments, file, size, mtime,
// redaction patterns.
std::optional<IndexEntry> entry_of(std::string_view line) {
    const auto f = fields_of(line);
    // The R lines, which hold a command's redaction patterns, have three fields and fail here,
    // which keeps them out of entries(). The kind's length is checked before its first character
    // is read.
    if (f.size() != 7 || f[0].size() != 1 ||
        std::string_view("EPN").find(f[0][0]) == std::string_view::npos)
        return std::nullopt;
    IndexEntry entry;
    if (!read_string(f[3], entry.file) || !read_number(f[4], entry.size) ||
        !read_number(f[5], entry.mtime))
        return std::nullopt;
    if (f[0] != "N") {
        CallHeader call;
        call.patterns = f[0] == "P";
        if (!read_string(f[1], call.command) || !read_words(f[2], call.args) ||
            !read_words(f[6], call.redact))
            return std::nullopt;
        entry.call = std::move(call);
    }
    return entry;
}

std::string_view line_at(std::string_view text, std::size_t start) {
    const std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

} // namespace

// Lines keep the order of `entries`, and so do the view's results, so the caller must pass them
// sorted by file name. An exact call of git with status, in a.cast of 120 bytes changed at 499,
// becomes the fields E, "git", ["status"], "a.cast", 120, 499 and [].
std::string index_text(std::int64_t folder_mtime, std::span<const IndexEntry> entries) {
    std::string text(magic);
    text += std::to_string(folder_mtime);
    text.push_back('\n');
    std::map<std::string, std::vector<std::string>> redaction;
    for (const auto& e : entries) {
        if (e.call) {
            text += e.call->patterns ? "P\t" : "E\t";
            text += json_string(e.call->command);
            text.push_back('\t');
            text += json_words(e.call->args);
        } else {
            // Placeholders keep the seven fields that entry_of() asks for; it leaves them unread.
            text += "N\t\"\"\t[]";
        }
        text.push_back('\t');
        text += json_string(e.file);
        text.push_back('\t');
        text += std::to_string(e.size);
        text.push_back('\t');
        text += std::to_string(e.mtime);
        text.push_back('\t');
        text += json_words(e.call ? e.call->redact : std::vector<std::string>());
        text.push_back('\n');
        if (e.call) {
            auto& patterns = redaction[e.call->command];
            for (const auto& p : e.call->redact)
                if (std::ranges::find(patterns, p) == patterns.end())
                    patterns.push_back(p);
        }
    }
    // A command without patterns gets no line, and redaction_of() then gives an empty list.
    for (const auto& [command, patterns] : redaction)
        if (!patterns.empty()) {
            text += "R\t";
            text += json_string(command);
            text.push_back('\t');
            text += json_words(patterns);
            text.push_back('\n');
        }
    return text;
}

std::optional<std::int64_t> IndexView::folder_mtime() const {
    if (!text_.starts_with(magic))
        return std::nullopt;
    const std::string_view first = line_at(text_, 0).substr(magic.size());
    std::int64_t mtime = 0;
    if (!read_number(first, mtime))
        return std::nullopt;
    return mtime;
}

std::vector<IndexEntry> IndexView::entries() const {
    std::vector<IndexEntry> out;
    // Starts at the newline that ends the first line; each pass reads the line after `at`, and the
    // text's last newline ends the loop. Lines that don't parse are left out.
    std::size_t at = text_.find('\n');
    while (at != std::string_view::npos && at + 1 < text_.size()) {
        if (auto entry = entry_of(line_at(text_, at + 1)))
            out.push_back(std::move(*entry));
        at = text_.find('\n', at + 1);
    }
    return out;
}

std::vector<IndexEntry> IndexView::lines_starting(const std::string& start) const {
    std::vector<IndexEntry> out;
    // The newline ties a match to the start of a line, and the index's first line provides one
    // even for the first entry. Searching on from at + 1 still meets the newline that ends this
    // line and opens the next.
    const std::string needle = "\n" + start;
    for (std::size_t at = text_.find(needle); at != std::string_view::npos;
         at = text_.find(needle, at + 1))
        if (auto entry = entry_of(line_at(text_, at + 1)))
            out.push_back(std::move(*entry));
    return out;
}

std::vector<std::string> IndexView::redaction_of(std::string_view command) const {
    const std::string needle = "\nR\t" + json_string(command) + "\t";
    const std::size_t at = text_.find(needle);
    std::vector<std::string> patterns;
    if (at != std::string_view::npos)
        (void)read_words(line_at(text_, at + needle.size()), patterns);
    return patterns;
}

// The closing bracket and the tab make the list match as a whole: ["a"] doesn't find a line with
// ["a","b"]. Recordings with patterns are on P lines and are not found here.
std::vector<IndexEntry> IndexView::exact(std::string_view command,
                                         std::span<const std::string> args) const {
    return lines_starting("E\t" + json_string(command) + "\t" + json_words(args) + "\t");
}

// Gives the command's P lines without trying their patterns on any arguments; that is left to the
// caller.
std::vector<IndexEntry> IndexView::with_patterns(std::string_view command) const {
    return lines_starting("P\t" + json_string(command) + "\t");
}

} // namespace pacely
