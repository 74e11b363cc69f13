/*
 * Answers a command line that asks for information instead of a run. info_request picks the
 * request from the parsed options, and write_info turns it into a text on standard output and an
 * exit status. The usage text is joined at each call from three pieces: a fixed head, the settings
 * list out of settings_help.inc and a fixed tail. The same include supplies the names behind
 * settings_taking_a_value, so the printed list and the options that need a value come from one
 * source. Nothing here changes between calls.
 */
#include "settings/help.hpp"

#include <string>

#include "platform/exit_status.hpp"
#include "platform/files.hpp"

#ifndef PACELY_VERSION
#error "The build defines PACELY_VERSION from the project version"
#endif

namespace pacely {
namespace {

// The part before the list of settings.
constexpr std::string_view help_head =
    R"(Usage: pacely [--config FILE] [--out FILE] [--err FILE] [--SETTING VALUE]...
       pacely [--config FILE] --cast FILE [--SETTING VALUE]...
       pacely --help | --version
       pacely record -o FILE [--quiet] [--stdin] [--] COMMAND [ARGUMENT]...
       pacely record --library DIR [--redact REGEX]... [--] COMMAND [ARG]...
       pacely shim --library DIR --bin BINDIR NAME...
       pacely verify --library DIR [--json] [--drift]
       pacely diff [--library DIR | FILE...] [--timing PCT] [--ignore REGEX]...
                   [--update [--dry-run]] [--json]
       pacely check [--stats FILE]... [--json] [--junit FILE] INPUT...
       pacely stats merge FILE... [-o FILE] | pacely stats show FILE...

pacely stands in for a process whose output another program reads. It replays
a text file to standard output, line by line with a random pause after each
line, and a timed script to standard error on the schedule written into it,
both at once. Or it plays a recording of both streams in its own timing.

pacely record runs COMMAND and records its two streams with their timing into
FILE, an asciicast v2 recording; "pacely record --help" says more.

pacely shim makes stand-ins: started as NAME, pacely answers each call of that
command with the library's recording of the same arguments, in its timing and
with its exit status, or records the real command (PACELY_MODE). pacely verify
lists the recordings no call used and the calls no recording answered; "pacely
shim --help" and "pacely verify --help" say more.

pacely diff runs the command of each recording again and says whether it still
answers the same, and with --update rewrites those that don't; "pacely diff
--help" says more.

pacely check reads what a pipeline delivered of lines stamped by the stamp
setting and reports, per producer, which were lost, duplicated or reordered;
"pacely check --help" says more.

pacely stats adds up the stats of many runs, such as the shards of one job
(shard, stats_file, stats_print); "pacely stats --help" says more.

Every setting can be a key of the JSON settings file (one object) or an option
--SETTING VALUE, which overrides the file; --a.b VALUE sets the nested key b of
a. A flag given without a value is "true". A value can't start with "-": the
command line reads it as an option, so such a value goes in the settings file.

Settings:
)";

// settings_help and settings_with_value, made from the one list of settings that the man page
// and the shell completions are made from too.
#include "settings_help.inc"

// The part after the list of settings.
constexpr std::string_view help_tail = R"(
Script format (the err file), one entry per line:
  TIME,MESSAGE     MESSAGE is written once TIME milliseconds have passed since
                   the start. TIME is digits with an optional leading +; any
                   other TIME counts as 0. A line without exactly one comma is
                   written as "Invalid line format: " and the line, at once.

Second script format, for a script whose first line is "#pacely script 2" (or
with script_format 2):
  TIME,MESSAGE     The first comma ends TIME; MESSAGE may hold commas. TIME is
                   milliseconds, or with a unit (1.5s, 250ms, 2m), or +DELTA
                   after the line before.
  TIME,out,MESSAGE To standard output (or err: standard error, the default);
                   both streams are written in file order, ties included.
                   MESSAGE may hold \n \r \t \e \xNN \\, and a trailing \c
                   for no line end. Lines starting with # and blank lines are
                   skipped.

Exit status:
  0                The replays ended normally (or exit_status when given);
                   stop_signal and term_exit_status take its place when set.
  1                A start-up error: the settings, a file path, the pause
                   bounds or a recording's header; the message is on standard
                   output.
  2                A replay failed (a file could not be read, a recording's
                   event is malformed or a stream could not be written); the
                   message is on standard error.

Example:
  pacely --out build.log --err progress.txt --delay_min 50 --delay_max 400 \
         --speed 2 --seed 7
  pacely --cast build.cast --speed 2
)";

} // namespace

std::optional<InfoRequest> info_request(const ordwell::ArgsMap& args) {
    const auto& options = args.map();
    // Presence alone counts. The option's value is not looked at, so `--help false` still asks for
    // the help.
    const auto given = [&](const char* name) { return options.find(name) != options.end(); };
    // Tested before version, so a command line with both, such as `--version --help`, gets the
    // help, whatever their order.
    if (given("help") || given("h"))
        return InfoRequest::Help;
    if (given("version") || given("V"))
        return InfoRequest::Version;
    return std::nullopt;
}

// The pieces are joined without separators: the head ends with an LF after "Settings:", and the
// tail opens with one that leaves a blank line before "Script format". An edit to either literal
// has to keep those line ends.
std::string help_text() {
    // A checkout with CR LF line ends must not put CRs into the text.
    std::string text(help_head);
    text += settings_help;
    text += help_tail;
    // Runs on the joined text, so it covers the included settings list as well as the two literals
    // here.
    std::erase(text, '\r');
    return text;
}

// Hands out a view of the table, not a copy. The table sits at namespace scope, so the span stays
// valid as long as the program runs.
std::span<const std::string_view> settings_taking_a_value() noexcept {
    return settings_with_value;
}

// PACELY_VERSION has to expand to a string, since it is appended to one: "1.2.3" would give
// "pacely 1.2.3" and an LF. The #error at the top stops a build that leaves it undefined.
std::string version_line() {
    return std::string("pacely ") + PACELY_VERSION + "\n";
}

// write_all's result is true when the write failed, which is why the failure status stands first
// in the conditional. Any request other than Help gets the version line, so a new InfoRequest
// value needs its own case here.
int write_info(InfoRequest request) {
    const std::string text = request == InfoRequest::Help ? help_text() : version_line();
    return platform::write_all(platform::StdStream::Out, text) ? pacely::exit_status::startup_error
                                                               : pacely::exit_status::success;
}

} // namespace pacely
