/*
 * Answers requests for the help text or the version, which need no settings. info_request looks in
 * the parsed command line for such a request, and write_info then writes the matching text to
 * standard output and gives back the status to exit with. The two steps are separate, so the
 * caller decides what happens when nothing was asked for.
 */
#include "help.hpp"

#include <string>

#include "configuration.hpp"
#include "platform.hpp"

#ifndef PACELY_VERSION
#error "The build defines PACELY_VERSION from the project version"
#endif

namespace pacely {
namespace {

// A raw literal: the text starts right after the opening parenthesis, so no blank line is printed
// first, and the backslash in the example is printed and doesn't join the lines. A closing
// parenthesis followed directly by a double quote would end the literal early. The defaults and
// exit statuses named here repeat those in PacelyConfig and its constants by hand, so a change
// there needs one here too.
constexpr std::string_view help =
    R"(Usage: pacely [--config FILE] [--out FILE] [--err FILE] [--SETTING VALUE]...
       pacely --help | --version

pacely stands in for a process whose output another program reads. It replays
a text file to standard output, line by line with a random pause after each
line, and a timed script to standard error on the schedule written into it,
both at once.

Every setting can be a key of the JSON settings file (one object) or an option
--SETTING VALUE, which overrides the file; --a.b VALUE sets the nested key b of
a. A flag given without a value is "true".

Settings:
  -c, --cfg, --config FILE
                   JSON settings file to read. Default: none.
  --out FILE       Text file replayed to standard output; it must be an
                   existing regular file. Default: none.
  --err FILE       Timed script replayed to standard error; it must be an
                   existing regular file. Default: none.
  --out_path FILE, --err_path FILE
                   Used only when out or err is not given: replayed without a
                   check at start-up; the replay fails if it is not a regular
                   file when opened. Default: none.
  --delay_min MS   Shortest pause after each standard-output line, in
                   milliseconds. Default: 0.
  --delay_max MS   Longest pause after each standard-output line, in
                   milliseconds; not below delay_min. Default: 0.
  delay            [A, B] in the settings file: both pause bounds, in either
                   order, over delay_min and delay_max. Default: none.
  --seed N         Draw the pauses from a generator seeded with N (an unsigned
                   64-bit integer; on the command line at most 2147483647), so
                   that runs with one seed pause alike on every platform.
                   Default: none, fresh bits from the OS for every pause.
  --speed X        Divide every pause and scheduled wait by X, a number above
                   0: 2 plays twice as fast, 0.5 half as fast. Default: 1.
  --exit_status N  Exit status of a run that ends normally, 0 to 255.
                   Default: 0.
  --print_config [BOOL]
                   Print the finished settings document as JSON (keys sorted,
                   indented by two spaces) and exit without replaying. BOOL is
                   true/false, yes/no, on/off or 1/0. Default: false.
  -h, --help       Print this help and exit; nothing else is read.
  -V, --version    Print the version and exit; nothing else is read.

Script format (the err file), one entry per line:
  TIME,MESSAGE     MESSAGE is written once TIME milliseconds have passed since
                   the start. TIME is digits with an optional leading +; any
                   other TIME counts as 0. A line without exactly one comma is
                   written as "Invalid line format: " and the line, at once.

Exit status:
  0                The replays ended normally (or exit_status when given).
  1                A start-up error: the settings, a file path or the pause
                   bounds; the message is on standard output.
  2                A replay failed (a file could not be read or a stream
                   written); the message is on standard error.

Example:
  pacely --out build.log --err progress.txt --delay_min 50 --delay_max 400 \
         --speed 2 --seed 7
)";

} // namespace

std::optional<InfoRequest> info_request(const ordwell::ArgsMap& args) {
    const auto& options = args.map();
    // Only the presence of the key counts. Its value is not looked at, so a `help` entry holding
    // "false" still asks for help.
    const auto given = [&](const char* name) { return options.find(name) != options.end(); };
    // The map has no aliases, so the long and the short name are looked up separately. Help is
    // tested first and wins when both help and version are given.
    if (given("help") || given("h"))
        return InfoRequest::Help;
    if (given("version") || given("V"))
        return InfoRequest::Version;
    // None tells the caller that this is an ordinary run.
    return std::nullopt;
}

std::string help_text() {
    // A checkout with CR LF line ends must not put CRs into the text.
    std::string text(help);
    // `help` is a view of constant text, so the CRs are removed from a copy.
    std::erase(text, '\r');
    return text;
}

// The macro has to expand to a string, as it is appended to one. The line end is part of the
// result because write_info adds none.
std::string version_line() {
    return std::string("pacely ") + PACELY_VERSION + "\n";
}

int write_info(InfoRequest request) {
    const std::string text = request == InfoRequest::Help ? help_text() : version_line();
    // write_all gives an error that tests true on failure, so a text that could not be written
    // ends in exit_startup_error. The `exit_status` setting plays no part in this status.
    return platform::write_all(platform::StdStream::Out, text) ? exit_startup_error : 0;
}

} // namespace pacely
