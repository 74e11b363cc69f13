/*
 * Turns the words after "record" into a RecordRequest, or into the message that says why they are
 * not one. A single pass reads options up to the command, and checks that involve several options
 * wait until it is over, so options may come in any order. Nothing is opened, started or printed
 * here; the caller prints the message or the help text.
 */
#include "record/record_args.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <system_error>

#include <boost/throw_exception.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "formats/terminal_size.hpp"

namespace pacely {
namespace {

// Printed as it stands, so defaults, limits and exit statuses named here must be changed together
// with the code that sets them. The raw string ends at the first closing parenthesis followed by a
// double quote, so the text can't contain that pair.
constexpr std::string_view help =
    R"(Usage: pacely record -o FILE [OPTION]... [--] COMMAND [ARGUMENT]...
       pacely record --library DIR [OPTION]... [--] COMMAND [ARGUMENT]...
       pacely record --help

Runs COMMAND (found on PATH) with its standard output and standard error on two
pipes of their own, passes every chunk it writes on at once to the same stream
of pacely, and records the chunk with its time into FILE, an asciicast v2
recording: "o" events for standard output, "e" for standard error and, last,
"x" with the exit status. Each event is written whole as it comes, so a
recording cut short is valid up to its last line. Text is recorded as UTF-8:
a byte sequence that is not UTF-8 becomes U+FFFD, and pacely says at the end
how many it replaced.

Options:
  -o FILE          The recording to write. A regular file of that name (or the
                   one a link names) is replaced once COMMAND has started, so a
                   failed start keeps it; a device or FIFO is written to as it is.
  --library DIR    Adds the recording to the library DIR as COMMAND-NNNNNN.cast,
                   numbered after its others, with the command's name and its
                   arguments in the header: a stand-in made by "pacely shim"
                   answers that call with it. COMMAND is looked up on PATH
                   past any shim of pacely.
  --redact REGEX   Every match of the regular expression (ECMAScript syntax) in
                   the arguments and in the recorded text becomes <REDACTED>;
                   the header keeps REGEX, so a stand-in redacts its calls the
                   same way before matching them. Give it again for more.
  --quiet          Record only, passing nothing on.
  --stdin [raw]    Relay pacely's standard input to COMMAND through a pipe
                   and record it as "i" events; the end of the input is an
                   "i" event with empty data. Input that is not a terminal's
                   goes as turns: each line once COMMAND's output has been
                   quiet for --turn_quiet_ms, stamped as it goes, and at once
                   while COMMAND writes nothing after a line (a filter). With
                   raw, each chunk goes and is stamped as it is read.
  --turn_quiet_ms MS  The quiet a turn waits for, 50 unless told.
  --pty            Run COMMAND in a session of its own on terminals of its own:
                   standard input and output on one pseudo-terminal (its
                   controlling terminal), standard error on a second, so the
                   two are still recorded apart ("o" and "e"). The header says
                   "pacely_pty". With --stdin the input goes to it as keys, and
                   a terminal that is pacely's standard input is raw meanwhile.
                   A change of pacely's terminal size resizes COMMAND's and is
                   recorded as an "r" event, "COLSxROWS". On Windows a
                   pseudoconsole, one stream for both, recorded as "o".
  --size COLSxROWS With --pty, the terminals' size (default: that of pacely's
                   terminal, else 80x24), kept as the header's width and height.
  --               Ends the options: COMMAND may start with a dash.
  -h, --help       Print this help and exit.

Without --stdin, standard input and the environment pass to COMMAND
unchanged. COMMAND runs in a process group of its own, which takes the
terminal while it runs; SIGINT, SIGTERM and SIGHUP sent to pacely are passed
on to that whole group, and the recording still ends with the exit status.
When a reader of pacely's standard output or error goes away, COMMAND's pipe
of that stream is closed too, so COMMAND meets the closed pipe as it would
without pacely.

The recording ends when COMMAND does: pacely reads what its pipes still hold
and waits up to 0.2 s for the processes it left behind to close them, then
stops reading; those processes run on. "x" has the time COMMAND ended. A
COMMAND ended by signal N gets an event of pacely's own before "x", ["signal",
"N"], which other players skip; pacely --cast then ends by that signal.

Exit status:
  COMMAND's own, or 128 + N when signal N ended it.
  1                FILE can't be created, or the command line is wrong.
  2                Writing FILE failed; COMMAND ran to its end.
  126              COMMAND was found but could not be run (not executable).
  127              COMMAND was not found.
  With 1, 126 and 127 FILE is left as it was.

Example:
  pacely record -o build.cast -- make -j4
)";

} // namespace

// The first error found is the one returned. A repeated -o, --library, --size or --turn_quiet_ms
// replaces the earlier value, while --redact adds to a list. For example, "-o build.cast -- make
// -j4" gives the file name build.cast and the command make with the argument -j4, which is not
// taken for an option because the loop has ended by then.
boost::system::result<RecordRequest, RecordUsageError>
parse_record_args(std::span<const std::string> words) {
    RecordRequest request;
    // Tells a FILE given as an empty word from no -o at all, which get different messages.
    bool have_file = false;
    std::size_t i = 0;
    // An option that takes a value moves i once more itself, so that the value is not read as an
    // option. When the loop ends, i is the index of the command's first word, or words.size() when
    // there is none.
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            // Steps over the "--" itself, so the command starts with the word after it, even one
            // with a dash.
            ++i;
            break;
        }
        // Returns before the checks at the end, so help needs neither a FILE nor a COMMAND. Words
        // after it are not looked at, but an error in a word before it still wins.
        if (word == "-h" || word == "--help") {
            request.help = true;
            return request;
        }
        if (word == "--quiet") {
            request.quiet = true;
            continue;
        }
        if (word == "--stdin") {
            request.stdin_relay = true;
            // Only the exact word "raw" is taken as the mode. A command of that name therefore
            // needs "--" before it: "--stdin -- raw".
            if (i + 1 < words.size() && words[i + 1] == "raw") {
                request.stdin_turns = false;
                ++i;
            }
            continue;
        }
        if (word == "--turn_quiet_ms") {
            std::uint64_t ms = 0;
            // Null when the option is the last word, so that the check below can refuse it without
            // reading past the end.
            const std::string* text = i + 1 < words.size() ? &words[i + 1] : nullptr;
            const auto [end, ec] =
                text == nullptr ? std::from_chars_result{nullptr, std::errc{}}
                                : std::from_chars(text->data(), text->data() + text->size(), ms);
            // The whole word must be digits: "50ms" stops at the m and is refused, as are "-5", an
            // empty word and a number too large for 64 bits. Zero is accepted. The null test comes
            // first because the others read through the pointer.
            if (text == nullptr || text->empty() || ec != std::errc{} ||
                end != text->data() + text->size())
                return RecordUsageError{"--turn_quiet_ms needs a whole number of milliseconds"};
            request.turn_quiet_ms = ms;
            ++i;
            continue;
        }
        if (word == "--pty") {
            request.pty = true;
            continue;
        }
        if (word == "--size") {
            if (i + 1 == words.size())
                return RecordUsageError{"--size needs COLSxROWS"};
            // i now stands on the value, which is why the message below quotes words[i].
            request.size = parse_terminal_size(words[++i]);
            if (!request.size)
                return RecordUsageError{"--size " + ordwell::quoted(words[i]) +
                                        " is not COLSxROWS, two whole numbers from 1 to 9999"};
            continue;
        }
        if (word == "-o") {
            if (i + 1 == words.size())
                return RecordUsageError{"-o needs a FILE"};
            // The next word is taken whatever it looks like, so in "-o -- make" the file is named
            // "--". An empty one is let through here and refused after the loop.
            request.file_name = words[++i];
            have_file = true;
            continue;
        }
        if (word == "--library") {
            // An empty DIR is refused at once, since a set but empty path would otherwise count as
            // a library given.
            if (i + 1 == words.size() || words[i + 1].empty())
                return RecordUsageError{"--library needs a DIR"};
            request.library = ordwell::path_from_utf8(words[++i]);
            continue;
        }
        if (word == "--redact") {
            if (i + 1 == words.size())
                return RecordUsageError{"--redact needs a REGEX"};
            // The pattern is only stored. It is compiled later, when the recording is prepared, so
            // a malformed one is reported there and not as a usage error.
            request.redact.push_back(words[++i]);
            continue;
        }
        // A lone "-" is no option and starts the command. The size test also keeps front() from
        // being called on an empty word. Values can't be joined to their option: "--size=80x24"
        // ends up here as unknown.
        if (word.size() > 1 && word.front() == '-')
            return RecordUsageError{"unknown option " + ordwell::quoted(word)};
        break;
    }
    // If the words have run out, this range is empty and so is the command, which is refused
    // below.
    request.command.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    // The order of these checks decides which message comes first: with no words at all the user
    // is told about the missing FILE or DIR, not about the missing COMMAND.
    if (have_file && request.library)
        return RecordUsageError{"-o FILE and --library DIR can't be combined"};
    if (!have_file && !request.library)
        return RecordUsageError{"-o FILE or --library DIR is required"};
    if (have_file && request.file_name.empty())
        return RecordUsageError{"the FILE after -o is empty"};
    // Checked after the loop, so --size may stand before --pty.
    if (request.size && !request.pty)
        return RecordUsageError{"--size needs --pty"};
    if (request.command.empty())
        return RecordUsageError{"no COMMAND given"};
    // With --library the path stays empty, and record_command takes that as the sign to claim a
    // numbered file in the library.
    if (have_file)
        request.file = ordwell::path_from_utf8(request.file_name);
    return request;
}

std::string record_help_text() {
    // A checkout with CR LF line ends must not put CRs into the text.
    std::string text(help);
    // Works on a copy, as the help constant itself can't be changed.
    std::erase(text, '\r');
    return text;
}

// Carries the usage message on unchanged as the exception's text, with the location handed in by
// the caller.
void throw_exception_from_error(const RecordUsageError& e, const boost::source_location& loc) {
    boost::throw_exception(std::invalid_argument(e.text), loc);
}

} // namespace pacely
