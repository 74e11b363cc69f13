/*
 * Writes a recorded call as extra keys of a JSON header and reads it back from a parsed one.
 * call_header_fields and read_call_header must agree on the key names and on which keys may be
 * left out. Reading is strict: a key that is there with the wrong form makes the whole call
 * absent.
 */
#include "library/call_header.hpp"

#include <boost/json/value.hpp>

#include "output/python_json.hpp"

namespace pacely {
namespace {

void append_list(std::string& out, const std::vector<std::string>& words) {
    out.push_back('[');
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0)
            out += ", ";
        append_python_string(out, words[i]);
    }
    out.push_back(']');
}

} // namespace

bool read_string_list(const boost::json::value& v, std::vector<std::string>& words) {
    const auto* items = v.if_array();
    if (items == nullptr)
        return false;
    for (const auto& item : *items) {
        if (!item.is_string())
            return false;
        words.emplace_back(item.get_string());
    }
    return true;
}

std::string call_header_fields(const CallHeader& call) {
    std::string out = R"(, "pacely_command": )";
    append_python_string(out, call.command);
    // One of the two keys is written even for an empty list, as `[]`, because read_call_header
    // refuses a header with neither.
    out += call.patterns ? R"(, "pacely_arg_patterns": )" : R"(, "pacely_args": )";
    append_list(out, call.args);
    // Left out when empty; reading a header without the key gives the same empty list.
    if (!call.redact.empty()) {
        out += R"(, "pacely_redact": )";
        append_list(out, call.redact);
    }
    return out;
}

std::optional<CallHeader> read_call_header(const boost::json::value& header) {
    const auto* fields = header.if_object();
    if (fields == nullptr)
        return std::nullopt;
    const auto* command = fields->if_contains("pacely_command");
    if (command == nullptr || !command->is_string())
        return std::nullopt;
    CallHeader call;
    call.command = command->get_string();
    // Patterns written by hand win over the arguments they were made from.
    if (const auto* patterns = fields->if_contains("pacely_arg_patterns")) {
        // The key's presence decides. Patterns of a wrong form fail the read and don't fall back
        // to pacely_args.
        call.patterns = true;
        if (!read_string_list(*patterns, call.args))
            return std::nullopt;
    } else if (const auto* args = fields->if_contains("pacely_args")) {
        if (!read_string_list(*args, call.args))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (const auto* redact = fields->if_contains("pacely_redact"))
        if (!read_string_list(*redact, call.redact))
            return std::nullopt;
    return call;
}

} // namespace pacely
