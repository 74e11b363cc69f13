/*
 * Turns argument lists into a map from option name to values, and splits one command text into
 * words. Both parse() overloads and parse_args() end in parse_into(), which adds to the map, to
 * the record of options left without a value, and reads the inverted alias table. Aliases
 * therefore have to be set before the parse they should affect. The command text splitter shares
 * none of that state and works on its input alone.
 */
#include <ordwell/args_map.hpp>

#include <cstdint>

#include <ordwell/utf8.hpp>

#include "os.hpp"

namespace ordwell {

ArgsMap& ArgsMap::set_aliases(std::optional<AliasTable> aliases) {
    if (!aliases) {
        aliases_.reset();
        return *this;
    }
    // Inverted so that parsing needs one lookup per option: config with cfg and c becomes cfg to
    // config and c to config. An alias listed under two names keeps whichever the unordered table
    // yields last.
    std::unordered_map<std::string, std::string> inverted;
    for (auto& [canonical, names] : *aliases)
        for (auto& alias : names)
            inverted.insert_or_assign(std::move(alias), canonical);
    aliases_ = std::move(inverted);
    return *this;
}

namespace {
// Each call starts again at the bare values, so a list never continues an option left open by an
// earlier parse. Values from earlier calls stay until their option appears again.
template <class Range>
void parse_into(ArgsMap::Map& map, std::unordered_map<std::string, std::string>& option_after,
                const Range& args,
                const std::optional<std::unordered_map<std::string, std::string>>& aliases) {
    // References into an unordered_map survive rehashing, so the current list can be held.
    std::vector<std::string>* current = &map[std::string()];
    // Null while the bare values are being read.
    const std::string* current_name = nullptr;
    bool first = true;
    for (const auto& item : args) {
        if (first) {
            first = false; // the program path
            continue;
        }
        const std::string_view arg(item);
        if (!arg.starts_with('-')) {
            current->emplace_back(arg);
            continue;
        }
        // A lone "-" or "--" leaves the empty name, which leads back to the bare values and clears
        // those gathered so far. "-5" is read as an option named 5.
        std::string name(arg.substr(arg.starts_with("--") ? 2 : 1));
        if (aliases) {
            // One step only: a canonical name that is itself an alias is not followed.
            if (auto it = aliases->find(name); it != aliases->end())
                name = it->second;
        }
        // Kept so that a program can say why an option it needs a value for has "true".
        if (current_name != nullptr && current->empty())
            option_after.insert_or_assign(*current_name, std::string(arg));
        const auto it = map.try_emplace(std::move(name)).first;
        current = &it->second;
        current_name = it->first.empty() ? nullptr : &it->first;
        // The last appearance of an option wins: "--a 1 --a 2" leaves only 2.
        current->clear();
        // Has to follow the insert above: in "--a --a" the second one is first recorded as
        // following a, then forgotten here because a starts afresh.
        option_after.erase(it->first);
    }
}
} // namespace

ArgsMap& ArgsMap::parse(std::span<const std::string> args) {
    parse_into(map_, option_after_, args, aliases_);
    return *this;
}

ArgsMap& ArgsMap::parse(std::initializer_list<std::string_view> args) {
    parse_into(map_, option_after_, args, aliases_);
    return *this;
}

std::optional<std::string> ArgsMap::option_after(const std::string& name) const {
    const auto values = map_.find(name);
    const auto after = option_after_.find(name);
    if (values == map_.end() || !values->second.empty() || after == option_after_.end())
        return std::nullopt;
    return after->second;
}

std::vector<std::string> process_arguments() {
    auto args = detail::process_arguments();
    return args ? std::move(*args) : std::vector<std::string>{};
}

Result<std::reference_wrapper<ArgsMap>> ArgsMap::parse_args() {
    auto args = detail::process_arguments();
    // An empty command line would quietly drop every option the user gave.
    if (!args)
        return UnsupportedError{"the command line can't be read: " +
                                ConfigError(IoError{args.error()}).text()};
    for (auto& arg : *args)
        arg = ordwell::utf8::decode_lossy(arg);
    parse(*args);
    return std::ref(*this);
}

namespace {
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        const auto [cp, n] = ordwell::utf8::decode_one(s);
        if (!is_white_space(cp))
            break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Steps back over at most three continuation bytes to find where the last character
        // starts.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        const auto [cp, n] = ordwell::utf8::decode_one(s.substr(start));
        // The length must reach the end exactly. With a space and a stray 0x80 at the end, the
        // space decodes with length 1 of 2, and removing one byte would drop the wrong one.
        if (n != s.size() - start || !is_white_space(cp))
            break;
        s.remove_suffix(n);
    }
    return s;
}
} // namespace

ParsedCommand parse_command(std::string_view cli_input, bool powershell) {
    // Every character that steers the split is ASCII, and no byte of a multi-byte UTF-8
    // sequence is, so reading bytes gives the same words as reading characters.
    ParsedCommand out;
    std::string current_arg;
    bool in_double_quotes = false;
    bool in_single_quotes = false;
    bool escape_next = false;
    char last_char = ' ';
    // Called only with a word that isn't empty, so an empty command means this is the first word.
    auto finish = [&] {
        if (out.command.empty())
            out.command = std::move(current_arg);
        else
            out.args.push_back(std::move(current_arg));
        current_arg.clear();
    };
    for (const char c : trim_white_space(cli_input)) {
        if (escape_next) {
            current_arg += c;
            escape_next = false;
            continue;
        }
        switch (c) {
        case '\\':
            // Outside double quotes a backslash is plain text: C:\dir stays whole, while "C:\dir"
            // in double quotes gives C:dir.
            if (in_double_quotes)
                escape_next = true;
            else
                current_arg += c;
            break;
        case ' ':
            if (in_double_quotes || in_single_quotes)
                current_arg += c;
            else if (!current_arg.empty())
                finish();
            break;
        case '"':
            if (in_double_quotes) {
                in_double_quotes = false;
            } else if (in_single_quotes) {
                current_arg += c;
            } else {
                // A quote right after a closing one stands for itself and reopens the quoting:
                // "a""b" gives a"b.
                if (last_char == '"')
                    current_arg += c;
                in_double_quotes = true;
            }
            break;
        case '\'':
            if (in_single_quotes) {
                in_single_quotes = false;
            } else if (in_double_quotes) {
                current_arg += c;
            } else {
                // 'it''s' gives it's with powershell set and its without.
                if (last_char == '\'' && powershell)
                    current_arg += c;
                in_single_quotes = true;
            }
            break;
        default:
            current_arg += c;
        }
        last_char = c;
    }
    // Also ends a word whose quote was never closed.
    if (!current_arg.empty())
        finish();
    return out;
}

} // namespace ordwell
