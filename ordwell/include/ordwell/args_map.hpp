#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ordwell/config_error.hpp>

namespace ordwell {

// A command line: option name to the values that followed it. The empty name holds the bare
// values. Aliases fold alternative option names onto one canonical name while parsing.
class ArgsMap {
public:
    using Map = std::unordered_map<std::string, std::vector<std::string>>;
    // Canonical name to its aliases, as callers write it.
    using AliasTable = std::unordered_map<std::string, std::vector<std::string>>;

    // An empty map with no aliases.
    ArgsMap() = default;

    // Replaces the alias table (none given: no aliases). Applies to later parses only.
    ArgsMap& set_aliases(std::optional<AliasTable> aliases);

    // Adds the arguments after the first (the program path) to the map: an argument starting
    // with "-" starts an option (one or two dashes stripped), the others are its values.
    ArgsMap& parse(std::span<const std::string> args);
    ArgsMap& parse(std::initializer_list<std::string_view> args);

    // parse() over the process's own command line, decoded as UTF-8 (invalid bytes become
    // U+FFFD): on POSIX the arguments the C runtime hands the program, on Windows the wide
    // command line. UnsupportedError, the map untouched, when the command line can't be had.
    [[nodiscard]] Result<std::reference_wrapper<ArgsMap>> parse_args();

    [[nodiscard]] const Map& map() const noexcept { return map_; }
    // The argument that was read as the next option when option `name` (canonical) took no
    // value at its last appearance; none when it took values, ended the command line or is absent.
    [[nodiscard]] std::optional<std::string> option_after(const std::string& name) const;
    // The inverted alias table (alias to canonical name), if any.
    [[nodiscard]] const std::optional<std::unordered_map<std::string, std::string>>&
    aliases() const noexcept {
        return aliases_;
    }

private:
    Map map_;
    std::unordered_map<std::string, std::string> option_after_;
    std::optional<std::unordered_map<std::string, std::string>> aliases_;
};

// The process's own arguments, program path first, as the OS delivers them: raw bytes on POSIX,
// UTF-8 converted from the wide command line on Windows. Empty when they can't be had.
[[nodiscard]] std::vector<std::string> process_arguments();

struct ParsedCommand {
    std::string command;
    std::vector<std::string> args;
};

// Cuts a command text into its command word and argument words, honouring quotes and, inside
// double quotes, backslash escapes; `powershell` makes '' inside single quotes a literal quote.
[[nodiscard]] ParsedCommand parse_command(std::string_view cli_input, bool powershell);

} // namespace ordwell
