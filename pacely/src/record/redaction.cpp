/*
 * Compiles redaction patterns once, then replaces their matches in plain text or in one recorded
 * event line. compile() fills two vectors in step, so a pattern and its expression share an index.
 * apply_to_event() parses the line, passes the decoded data to apply() and writes the line anew,
 * so patterns meet the characters themselves, not their JSON escapes.
 */
#include "record/redaction.hpp"

#include <iterator>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <ordwell/quoted.hpp>

#include "output/python_json.hpp"

namespace pacely {

boost::system::result<Redaction, RedactionError>
Redaction::compile(std::span<const std::string> patterns) {
    Redaction redaction;
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            return RedactionError{"an empty --redact pattern would match everywhere"};
        try {
            redaction.expressions_.emplace_back(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            return RedactionError{"--redact " + ordwell::quoted(pattern) +
                                  " is not a regular expression: " + e.what()};
        }
        redaction.patterns_.push_back(pattern);
    }
    return redaction;
}

std::string Redaction::apply(std::string_view text) const {
    std::string out(text);
    // Each pattern reads the previous one's output: "abc" then "key=" turns "key=abc" into
    // "key=<REDACTED>", then "<REDACTED><REDACTED>".
    for (const auto& expression : expressions_) {
        std::string next;
        std::regex_replace(std::back_inserter(next), out.begin(), out.end(), expression,
                           std::string(redacted_text));
        out = std::move(next);
    }
    return out;
}

std::string Redaction::apply_to_event(std::string_view line) const {
    if (empty())
        return std::string(line);
    boost::system::error_code ec;
    const boost::json::value event = boost::json::parse(line, ec);
    const auto* parts = event.if_array();
    // A failed parse leaves `event` null, so `parts` is null too.
    if (ec || parts == nullptr || parts->size() != 3 || !(*parts)[1].is_string() ||
        !(*parts)[2].is_string())
        return std::string(line);
    const std::string_view code = (*parts)[1].get_string();
    if (code != "o" && code != "e" && code != "i")
        return std::string(line);
    // The time keeps the very text it was written with.
    std::string out(line.substr(0, line.find(',')));
    // For `[1.5, "o", "hi"]`, `out` holds `[1.5` here; the number is never reformatted.
    out += ", ";
    append_python_string(out, code);
    out += ", ";
    append_python_string(out, apply((*parts)[2].get_string()));
    out += "]\n";
    return out;
}

} // namespace pacely
