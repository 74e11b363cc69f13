#include "formats/call_header.hpp"

#include <algorithm>

#include <boost/json/value.hpp>

#include <ordwell/utf8.hpp>

#include "text/escaped_bytes.hpp"
#include "text/python_json.hpp"

namespace pacely {
namespace {

void append_list(std::string& out, const std::vector<std::string>& words, bool escaped = false) {
    out.push_back('[');
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0)
            out += ", ";
        append_python_string(out, escaped ? escape_bytes(words[i]) : words[i]);
    }
    out.push_back(']');
}

// The items of a list of escaped strings, as bytes; false as read_string_list() has it, or for
// an escape that is not one.
bool read_escaped_list(const boost::json::value& v, std::vector<std::string>& words) {
    std::vector<std::string> texts;
    if (!read_string_list(v, texts))
        return false;
    for (const auto& text : texts) {
        auto bytes = unescape_bytes(text);
        if (!bytes)
            return false;
        words.push_back(std::move(*bytes));
    }
    return true;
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
    // Arguments that are all UTF-8 stay as they are, readable by anyone; else every one is in
    // the escaped form, which keeps their bytes.
    const bool bytes = !call.patterns && !std::ranges::all_of(call.args, [](const auto& a) {
        return ordwell::utf8::is_valid(a);
    });
    out += call.patterns ? R"(, "pacely_arg_patterns": )"
           : bytes       ? R"(, "pacely_arg_bytes": )"
                         : R"(, "pacely_args": )";
    append_list(out, call.args, bytes);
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
        call.patterns = true;
        if (!read_string_list(*patterns, call.args))
            return std::nullopt;
    } else if (const auto* bytes = fields->if_contains("pacely_arg_bytes")) {
        if (!read_escaped_list(*bytes, call.args))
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
