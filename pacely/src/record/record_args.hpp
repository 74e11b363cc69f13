#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include "platform/terminal.hpp"

namespace pacely {

// What `pacely record` is asked to do.
struct RecordRequest {
    bool help = false;
    std::filesystem::path file;
    // The file as it was given, for messages.
    std::string file_name;
    bool quiet = false;
    // Whether standard input is relayed to the command and recorded.
    bool stdin_relay = false;
    // Whether input that is not a terminal's is relayed as turns, each line once the command's
    // output has been quiet for `turn_quiet_ms`; else each chunk as it is read.
    bool stdin_turns = true;
    std::uint64_t turn_quiet_ms = 50;
    // Input the command gets before standard input's, relayed and recorded as it is.
    std::string input_preface;
    // Bytes of each stream, standard output's then standard error's, recorded but not passed
    // on: what the caller has had already.
    std::uint64_t passed_already[2] = {0, 0};
    // The command's name, then its arguments.
    std::vector<std::string> command;
    // With a library, the recording goes into that folder, under a name of its own unless
    // `file` is given, and its header holds the call.
    std::optional<std::filesystem::path> library;
    // Regular expressions whose matches are recorded as <REDACTED>.
    std::vector<std::string> redact;
    // The name the call is filed under in a library; empty for the command's own.
    std::string call_name;
    // Whether the command runs on terminals of its own instead of pipes, and their size when
    // given.
    bool pty = false;
    std::optional<platform::TerminalSize> size;
};

// Why the words after `record` are not a request.
struct RecordUsageError {
    std::string text;
};

// The request in the words after `record`: -o FILE or --library DIR, --redact REGEX (again for
// each), --quiet, --stdin [raw], --turn_quiet_ms MS, --pty, --size COLSxROWS and --help up to the
// first other word or `--`, and the command from there. Fails with a message for an unknown
// option, a missing FILE or DIR, a size that is not COLSxROWS or comes without --pty, or a missing
// command.
[[nodiscard]] boost::system::result<RecordRequest, RecordUsageError>
parse_record_args(std::span<const std::string> words);

// The usage text of `pacely record`; every line ends with LF.
[[nodiscard]] std::string record_help_text();

// The line that follows a usage error's message.
inline constexpr std::string_view record_usage =
    "usage: pacely record -o FILE|--library DIR [OPTION]... [--] COMMAND [ARGUMENT]...";

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const RecordUsageError& e,
                                             const boost::source_location& loc);

} // namespace pacely
