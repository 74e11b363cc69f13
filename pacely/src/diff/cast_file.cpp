/*
 * Turns the text of a recording into a header and timed events, sums up what such events say, and
 * splits a command line into words. Loading reads the file's bytes whole, then cuts them into
 * lines: the first line that isn't blank has to be the header, and each later one an event. A
 * failure on the way comes back as a one-line text that names the recording. The summary needs
 * only events, so it serves a recording and a new run alike, and the turn starts found in one can
 * be passed in to cut the other at the same inputs.
 */
#include "diff/cast_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

namespace pacely {
namespace {

// `line` counts from 1 and includes the blank lines, so it matches what an editor shows.
CastFileError at_line(std::string_view name, std::size_t line, const std::string& why) {
    return CastFileError{ordwell::quoted(name) + ":" + std::to_string(line) + ": " + why};
}

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

} // namespace

boost::system::result<CastFile, CastFileError> parse_cast_file(std::string_view text,
                                                               std::string_view name) {
    CastFile file;
    bool have_header = false;
    int version = 2;
    // The time of the last event in seconds, which version 3 needs as the base of the next one.
    double last_s = 0;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t lf = text.find('\n');
        // Without an LF, `lf` is npos and substr takes all that is left, so a last line with no
        // line end is read too.
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // JSON would take the CR as white space, but `header_line` keeps the line's text and must
        // not end with it.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (blank(line))
            continue;
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(line, ec);
        if (ec)
            return at_line(name, number, "not JSON: " + ec.message());
        if (!have_header) {
            if (!v.is_object())
                return at_line(name, number, "the header is not a JSON object");
            file.header = std::move(v.get_object());
            file.header_line = line;
            const auto* ver = file.header.if_contains("version");
            // Only an integer passes: 2.0 and "2" are refused, as neither is held as an int64.
            if (ver == nullptr || !ver->is_int64() ||
                (ver->get_int64() != 2 && ver->get_int64() != 3))
                return at_line(name, number, "version is not 2 or 3");
            version = static_cast<int>(ver->get_int64());
            have_header = true;
            continue;
        }
        const auto* items = v.if_array();
        // The size is tested before the elements are indexed, so a shorter array ends in the error
        // text.
        if (items == nullptr || items->size() != 3 || !(*items)[0].is_number() ||
            !(*items)[1].is_string() || !(*items)[2].is_string())
            return at_line(name, number, "the event is not [time, code, data]");
        const double t = (*items)[0].to_number<double>();
        // With negative times refused, the sum of version 3 can't run backwards.
        if (!std::isfinite(t) || t < 0)
            return at_line(name, number, "the event's time is not a number of seconds");
        // Version 3 counts each time from the event before.
        last_s = version == 3 ? last_s + t : t;
        // The sum stays in seconds and is rounded for each event on its own, so rounding errors
        // don't add up: three version 3 gaps of 0.0000004 s end at 1.2 us, stored as 1, where
        // rounding each gap first would give 0.
        file.events.push_back(CastEvent{static_cast<std::uint64_t>(std::llround(last_s * 1e6)),
                                        std::string((*items)[1].get_string()),
                                        std::string((*items)[2].get_string())});
    }
    // Reached with an empty text or one of blank lines only. A header with no events after it is a
    // valid recording.
    if (!have_header)
        return at_line(name, 1, "the header line is missing");
    return file;
}

boost::system::result<std::string, CastFileError> read_whole_file(const std::filesystem::path& path,
                                                                  std::string_view name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        return CastFileError{ordwell::quoted(name) + ": " +
                             (exists ? "cannot be read" : "No such file or directory")};
    }
    std::ostringstream text;
    // An empty file sets failbit on `text`, not on `in`, so it comes back as an empty string and
    // parse_cast_file reports the missing header.
    text << in.rdbuf();
    if (in.bad())
        return CastFileError{ordwell::quoted(name) + ": cannot be read"};
    // The tag says outright that the string is the value, as the error type holds just a string
    // too.
    return boost::system::result<std::string, CastFileError>(boost::system::in_place_value,
                                                             std::move(text).str());
}

boost::system::result<CastFile, CastFileError> load_cast_file(const std::filesystem::path& path,
                                                              std::string_view name) {
    auto text = read_whole_file(path, name);
    if (!text)
        return text.error();
    // The result holds copies of what it needs, so `text` may go when this returns.
    return parse_cast_file(*text, name);
}

CastOutcome cast_outcome(const std::vector<CastEvent>& events,
                         const std::vector<std::size_t>* turn_starts) {
    CastOutcome outcome;
    bool in_turn = false;
    std::size_t inputs = 0;
    std::optional<int> signal;
    for (const auto& e : events) {
        // For the events i, i, o, i without `turn_starts`, turns begin at inputs 0 and 2. For i,
        // o, i, o, i with {0, 2}, input 1 stays in the first turn, and so does the output before
        // it. The binary search needs `turn_starts` in ascending order, which is how this function
        // fills its own.
        if (e.code == "i") {
            const bool starts =
                turn_starts != nullptr
                    ? std::binary_search(turn_starts->begin(), turn_starts->end(), inputs)
                    : !in_turn;
            // The first input opens a turn even when `turn_starts` doesn't list 0, so back() below
            // has an element.
            if (starts || outcome.turn_inputs.empty()) {
                outcome.turn_starts.push_back(inputs);
                outcome.turn_inputs.emplace_back();
                outcome.turn_answers.emplace_back();
            }
            ++inputs;
            in_turn = true;
            outcome.turn_inputs.back() += e.data;
            continue;
        }
        // An event of any other code ends a run of inputs, not just output.
        in_turn = false;
        if (e.code == "o" || e.code == "e") {
            (e.code == "o" ? outcome.out : outcome.err) += e.data;
            if (!outcome.turn_answers.empty())
                outcome.turn_answers.back() += e.data;
        } else if (e.code == "signal") {
            int n = 0;
            if (std::sscanf(e.data.c_str(), "%d", &n) == 1)
                signal = n;
        } else if (e.code == "x") {
            int n = 0;
            if (std::sscanf(e.data.c_str(), "%d", &n) == 1)
                outcome.exit_status = n;
            // A signal counts for the next "x" only: an "x" with no signal event since the one
            // before clears the outcome's signal.
            outcome.signal = signal;
            signal.reset();
        }
    }
    return outcome;
}

std::optional<std::vector<std::string>> shell_words_of(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        // Set for an opening quote as well, so that '' counts as a word though it adds no
        // characters.
        in_word = true;
        if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            word.append(line.substr(i + 1, close - i - 1));
            // The loop's own step then passes the closing quote, and the word goes on: a'b c'd
            // gives the one word "ab cd".
            i = close;
        } else if (c == '"') {
            // Within double quotes a backslash is dropped only before $, `, " or another
            // backslash; before other characters it stays. Stepping over it here also keeps an
            // escaped quote from ending the loop.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                else if (line[i] == '$' || line[i] == '`')
                    return std::nullopt;
                word.push_back(line[i]);
            }
            if (i == line.size())
                return std::nullopt;
        } else if (c == '\\') {
            if (++i == line.size())
                return std::nullopt;
            word.push_back(line[i]);
        } else if (std::string_view("|&;<>()$`*?[]#~{}!\n").find(c) != std::string_view::npos) {
            // What a shell would take as more than a word: the line is not a plain call.
            return std::nullopt;
        } else {
            word.push_back(c);
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    // A caller that gets words can rely on there being a first one.
    if (words.empty())
        return std::nullopt;
    return words;
}

} // namespace pacely
