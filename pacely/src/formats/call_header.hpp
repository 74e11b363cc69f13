#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

namespace pacely {

// The call a library recording answers, as its header holds it in keys of pacely's own that
// other players pass over: "pacely_command", then "pacely_args" (the exact arguments), or
// "pacely_arg_bytes" (the same, escaped as escape_bytes() has it, when one is not UTF-8) or, in
// a recording edited by hand, "pacely_arg_patterns" (globs), and "pacely_redact".
struct CallHeader {
    std::string command;
    // The arguments (bytes, which need not be UTF-8), or their patterns when `patterns` is set.
    std::vector<std::string> args;
    bool patterns = false;
    // The redaction patterns the recording was made with.
    std::vector<std::string> redact;
};

// The header's keys for `call`, each as `, "key": value`, to go before the header's closing
// brace.
[[nodiscard]] std::string call_header_fields(const CallHeader& call);

// Appends to `words` the items of a JSON array of strings; false when `v` is anything else, and
// `words` may then hold some of its items.
[[nodiscard]] bool read_string_list(const boost::json::value& v, std::vector<std::string>& words);

// The call in a parsed header; none when it names no command, or its arguments, patterns or
// redaction patterns are not arrays of strings.
[[nodiscard]] std::optional<CallHeader> read_call_header(const boost::json::value& header);

} // namespace pacely
