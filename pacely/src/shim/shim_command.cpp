/*
 * Carries out `pacely shim` and `pacely verify`, from their argument words to an exit status. Both
 * fill one ShimRequest through parse, answer --help before asking for a library, and take the
 * library's lock before they read or change what it records. run_shim resets the library, makes
 * the shims through make_shims, or does both in that order, and prints the lines that set up the
 * environment. run_verify compares the recordings with the saved state, or reads the drift log,
 * and reports what it finds. Results go to standard output and messages to standard error, so a
 * shell can evaluate the output of shim.
 */
#include "shim/shim_command.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "platform/exit_status.hpp"
#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>
#include <ordwell/utf8.hpp>

#include "diff/drift_log.hpp"
#include "library/call_match.hpp"
#include "library/library.hpp"
#include "platform/files.hpp"
#include "platform/programs.hpp"
#include "text/escaped_bytes.hpp"
#include "text/shell_words.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;

// The literal needs its own delimiter: the example line ends with `git)"`, and those last two
// characters would close a plain R"( literal in the middle of the text.
constexpr std::string_view shim_help =
    R"help(Usage: pacely shim --library DIR --bin BINDIR [--stdin] NAME...
       pacely shim --reset --library DIR
       pacely shim --help

Makes BINDIR/NAME start pacely (a symbolic link; on Windows NAME.exe, a hard
link or else a copy), for each NAME, and prints two lines for the environment:
PATH with BINDIR first, and PACELY_LIBRARY naming the library DIR. Started as
NAME, pacely stands in for that command: it answers each call with the
library's recording of the same arguments, both streams in their timing,
ending with the recorded exit status; a recording that holds input plays as a
conversation, each answer waiting for the caller's input. The n-th call of the
same arguments takes their n-th recording; after the last, the last answers
again.

PACELY_MODE chooses what a call does:
  replay           (the default) Plays the recording; a call with none ends
                   with status 127 and names the nearest recording.
  record           Runs the real command, the next NAME on PATH after BINDIR,
                   passing its streams on, and adds its recording. For a NAME
                   made with --stdin, input that comes through a pipe or a
                   file is relayed and recorded; any other NAME's input is the
                   real command's, unrecorded.
  new              Plays a recording when one matches, else records.
  check            Plays the recording as replay does, after running the real
                   command with the recording's input; how it answered
                   otherwise goes to DIR/.pacely/drift.jsonl, which "pacely
                   verify --drift" lists.

Options:
  --library DIR    The library: a folder of recordings made with
                   "pacely record --library DIR"; made when missing.
  --bin BINDIR     Where the shims go; made when missing.
  --stdin          The NAMEs hold conversations: their calls' input is relayed
                   and recorded (kept in the library; NAMEs made without it
                   are marked as not).
  --reset          Starts the counts of the calls again and forgets which
                   recordings were used, and reads every header anew.
  -h, --help       Print this help and exit.

Example:
  eval "$(pacely shim --library tests/calls --bin /tmp/shims git)"
  PACELY_MODE=record ./run-tests.sh
  pacely shim --reset --library tests/calls
  ./run-tests.sh && pacely verify --library tests/calls
)help";

// A plain delimiter does here as long as the text holds no closing parenthesis directly followed
// by a double quote. Adding one needs a named delimiter, as shim_help has.
constexpr std::string_view verify_help =
    R"(Usage: pacely verify --library DIR [--json] [--drift]
       pacely verify --help

Lists the recordings of the library DIR that no call has used since the last
reset, and the calls that found no recording or whose input matched no turn of
the conversation that answered them; exits with 1 when there is any.

Options:
  --library DIR    The library to check.
  --json           One JSON object instead: {"unused": [{"file", "command",
                   "args"}...], "missed": [{"command", "args"}...]}, where a
                   recording of patterns has "patterns" in place of "args".
  --drift          Lists instead the calls PACELY_MODE=check found answered
                   otherwise by the real command than by their recording
                   (DIR/.pacely/drift.jsonl), and what differed; with --json
                   {"drift": [...]}, each as its line holds it.
  -h, --help       Print this help and exit.
)";

// Returns the failing status so that a caller can report and leave in one statement, `return
// say("shim", ...)`. The write's own result is dropped because the status already tells of a
// failure. With "shim" and "no NAME given" the line reads "pacely shim: no NAME given".
int say(std::string_view who, const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err,
                              "pacely " + std::string(who) + ": " + line + "\n");
    return exit_status::startup_error;
}

std::string text_of(std::string_view help) {
    // A checkout with CR LF line ends must not put CRs into the text.
    std::string text(help);
    std::erase(text, '\r');
    return text;
}

// A true result from write_all means the write failed, so the failure status comes first.
int write_out(const std::string& text) {
    return platform::write_all(platform::StdStream::Out, text) ? exit_status::startup_error
                                                               : exit_status::success;
}

// Shared by both commands. parse decides which fields a command can set: reset, relay_input, bin
// and names stay at their defaults for verify, json and drift for shim. library and bin are empty
// until given, so they have to be checked before they are dereferenced.
struct ShimRequest {
    bool help = false;
    bool reset = false;
    bool json = false;
    bool relay_input = false;
    bool drift = false;
    std::optional<fs::path> library;
    std::optional<fs::path> bin;
    std::vector<std::string> names;
};

// The words of `shim` or `verify`: its options anywhere, the rest names. Fails with a message.
std::optional<std::string> parse(std::span<const std::string> words, ShimRequest& request,
                                 bool verify) {
    // Walks through all the words even after --help, so `shim --help --foo` is reported as an
    // unknown option instead of printing the help. An option given twice keeps its last value.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An empty next word counts as no value, so `--library ""` is refused like a `--library`
        // at the end. A next word that begins with "-" is taken as the folder.
        const bool has_value = i + 1 < words.size() && !words[i + 1].empty();
        if (word == "-h" || word == "--help") {
            request.help = true;
        } else if (word == "--library" || (word == "--bin" && !verify)) {
            // The ++i below steps over the value, so the loop doesn't read the folder again as a
            // NAME or an option.
            if (!has_value)
                return word + " needs a folder";
            (word == "--bin" ? request.bin : request.library) = ordwell::path_from_utf8(words[++i]);
        } else if (word == "--reset" && !verify) {
            request.reset = true;
        } else if (word == "--stdin" && !verify) {
            request.relay_input = true;
        } else if (word == "--json" && verify) {
            request.json = true;
        } else if (word == "--drift" && verify) {
            request.drift = true;
        } else if (word.starts_with("-") || verify) {
            // Reached for an unrecognised word beginning with "-", and under verify also for a
            // plain word, since verify takes no names. An option of the other command ends up here
            // too: `verify --bin x` fails on "--bin".
            return "unknown option " + ordwell::quoted(word);
        } else {
            request.names.push_back(word);
        }
    }
    return std::nullopt;
}

// The printed lines must hold wherever the shell later changes folder, hence the absolute form.
// Normalising works on the text alone and follows no links: in /work, "./a/../shims" becomes
// "/work/shims". If the absolute path can't be had, the path is used as given.
fs::path absolute_of(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    return ec ? path : out.lexically_normal();
}

// The lines that put `bin` first on PATH and `library` in PACELY_LIBRARY, each ending with LF,
// in the form the platform's shell reads: `export NAME='value'`, or cmd's `set "NAME=value"`.
std::string environment_lines(const fs::path& bin, const fs::path& library) {
    // In the shell form the folder and `:$PATH` are quoted separately and joined, as in
    // '/tmp/shims'":$PATH", so that the shell expands the variable but takes the folder literally.
    // In cmd's form the quotes enclose the whole assignment and so stay out of the value.
    const std::string bin_text = ordwell::utf8_from_path(bin);
    const std::string library_text = ordwell::utf8_from_path(library);
    if (platform::native_shell() == platform::Shell::Cmd)
        return "set \"PATH=" + bin_text + ";%PATH%\"\n" + "set \"PACELY_LIBRARY=" + library_text +
               "\"\n";
    // PATH's own value is left for the shell to expand, so the line stays right where it runs.
    return "export PATH=" + shell_quoted(bin_text) + "\":$PATH\"\n" +
           "export PACELY_LIBRARY=" + shell_quoted(library_text) + "\n";
}

// Why NAME can't be a shim's name; none when it can.
std::optional<std::string> wrong_name(const std::string& name) {
    // NAME is joined to BINDIR, so a separator such as the one in "../git" would put the shim in
    // another folder. The backslash and the colon are refused on each platform, not just on
    // Windows.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos)
        return "a shim's NAME is a command's plain name, not " + ordwell::quoted(name);
    // program_file_name makes the file's name out of NAME later, so NAME itself has to be in the
    // form that command_name leaves unchanged.
    if (command_name(name) != name)
        return "a shim's NAME goes without .exe: " + ordwell::quoted(name);
    // A prefix test, so "pacely-old" is refused as well as "pacely".
    if (name.starts_with("pacely"))
        return ordwell::quoted(name) + " begins with pacely, so it would start pacely itself";
    return std::nullopt;
}

// Needs library and bin set, which run_shim has checked. The names are all checked before the
// first folder or shim is made, so a wrong one leaves nothing behind. A later failure does leave
// the shims made so far, and a repeated run accepts those and goes on.
int make_shims(const ShimRequest& request) {
    for (const auto& name : request.names)
        if (const auto why = wrong_name(name))
            return say("shim", *why);
    const auto self = platform::own_executable();
    if (!self)
        return say("shim", "cannot find pacely's own program file");
    // A folder that exists already is no error for create_directories; a plain file in its place
    // is.
    for (const fs::path& dir : {*request.library, *request.bin}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return say("shim", "cannot make the folder " +
                                   ordwell::quoted(ordwell::utf8_from_path(dir)) + ": " +
                                   ec.message());
    }
    for (const auto& name : request.names) {
        const fs::path shim =
            *request.bin / ordwell::path_from_utf8(platform::program_file_name(name));
        const std::string shown = ordwell::quoted(ordwell::utf8_from_path(shim));
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and isn't taken for a free name. If the status can't be read, exists gives
        // false, and make_shim is left to report the trouble.
        if (fs::exists(fs::symlink_status(shim, ec))) {
            // Made by an earlier run: it stays. Anything else is the user's and stays too.
            if (platform::starts_program(shim, *self))
                continue;
            return say("shim", shown + " is there already and is not a shim of pacely");
        }
        if (const auto e = platform::make_shim(*self, shim))
            return say("shim", "cannot make " + shown + ": " + e.message());
    }
    {
        // The block ends the lock's life before anything is printed.
        auto lock = lock_library(*request.library);
        if (!lock)
            return say("shim", lock.error().text);
        // Marks each NAME on every run, those whose shim was there already included. relay_input
        // is passed when false too, so making a NAME again without --stdin takes its mark back.
        if (auto marked = mark_stdin_commands(*request.library, request.names, request.relay_input);
            !marked)
            return say("shim", marked.error().text);
    }
    // Printed only after every step has succeeded, so a shell that evaluates the output gets no
    // settings from a failed run.
    return write_out(environment_lines(absolute_of(*request.bin), absolute_of(*request.library)));
}

// One argument that is not UTF-8 switches the whole list: for "a" and a lone byte 0xFF, both go
// through escape_bytes and the key is "arg_bytes". Patterns are passed on unescaped under
// "patterns". An empty list counts as valid text and gives an empty "args".
boost::json::object call_json(const std::string& command, std::span<const std::string> args,
                              bool patterns) {
    // As a recording's header has them: escaped, all of them, when one is not UTF-8.
    const bool bytes = !patterns && !std::ranges::all_of(args, [](const std::string& a) {
        return ordwell::utf8::is_valid(a);
    });
    boost::json::array words;
    for (const auto& a : args)
        words.emplace_back(bytes ? escape_bytes(a) : a);
    boost::json::object out;
    out["command"] = command;
    out[patterns ? "patterns" : bytes ? "arg_bytes" : "args"] = std::move(words);
    return out;
}

std::string shim_help_text() {
    return text_of(shim_help);
}

std::string verify_help_text() {
    return text_of(verify_help);
}

} // namespace

int run_shim(std::span<const std::string> words) {
    ShimRequest request;
    if (const auto wrong = parse(words, request, false))
        return say("shim", *wrong);
    if (request.help)
        return write_out(shim_help_text());
    if (!request.library)
        return say("shim", "--library DIR is required");
    // The reset comes before --bin and the names are checked. `--reset --library DIR` ends here
    // with success, while adding --bin without a NAME still resets and then fails on the missing
    // NAME.
    if (request.reset) {
        // Lives only inside this block, because make_shims takes the library's lock again for
        // itself.
        auto lock = lock_library(*request.library);
        if (!lock)
            return say("shim", lock.error().text);
        if (auto reset = reset_library(*request.library); !reset)
            return say("shim", reset.error().text);
        if (request.names.empty() && !request.bin)
            return exit_status::success;
    }
    if (!request.bin)
        return say("shim", "--bin BINDIR is required");
    if (request.names.empty())
        return say("shim", "no NAME given");
    return make_shims(request);
}

int run_verify(std::span<const std::string> words) {
    ShimRequest request;
    if (const auto wrong = parse(words, request, true))
        return say("verify", *wrong);
    if (request.help)
        return write_out(verify_help_text());
    if (!request.library)
        return say("verify", "--library DIR is required");
    const fs::path& dir = *request.library;
    // Held until the function returns, so the recordings and the state read below belong together:
    // another process that takes this lock can't change one between the two reads.
    auto lock = lock_library(dir);
    if (!lock)
        return say("verify", lock.error().text);
    // A report of its own: it returns before the recordings and the state are read, so unused and
    // missed calls don't affect its status. The report is written even when there is no drift.
    if (request.drift) {
        auto drift = read_drift(dir);
        if (!drift)
            return say("verify", drift.error().text);
        const auto text = request.json ? drift_json(*drift) : drift_text(*drift);
        if (write_out(text) != exit_status::success)
            return exit_status::startup_error;
        return drift->empty() ? exit_status::success : 1;
    }
    auto recordings = read_library(dir);
    if (!recordings)
        return say("verify", recordings.error().text);
    auto state = load_state(dir);
    if (!state)
        return say("verify", state.error().text);

    // Points into `recordings`, which must neither change nor go away while these pointers are in
    // use. A recording counts as used when the state holds its file name.
    std::vector<const Recording*> unused;
    for (const auto& r : *recordings)
        if (!state->used.contains(r.file))
            unused.push_back(&r);
    // Decides the exit status for both output forms, so --json changes the report but not the
    // result.
    const bool clean = unused.empty() && state->missed.empty();
    std::string text;
    if (request.json) {
        boost::json::array unused_json;
        for (const auto* r : unused) {
            auto entry = call_json(r->call.command, r->call.args, r->call.patterns);
            // Added after call_json has filled the entry, so "file" comes last in each object, as
            // Boost.JSON keeps the order of insertion.
            entry["file"] = r->file;
            unused_json.push_back(std::move(entry));
        }
        boost::json::array missed_json;
        // A missed call is stored as one list of words with the command first: "git", "status",
        // "-s" becomes command "git" with the other two as args. The list must not be empty, since
        // front() and subspan(1) both need a first word.
        for (const auto& words_of : state->missed)
            missed_json.push_back(
                call_json(words_of.front(), std::span(words_of).subspan(1), false));
        boost::json::object doc;
        doc["unused"] = std::move(unused_json);
        doc["missed"] = std::move(missed_json);
        // Both keys are written even when their arrays are empty, so a reader of the JSON can rely
        // on finding them.
        text = boost::json::serialize(doc) + "\n";
    } else if (clean) {
        text = "every recording was used and every call found one\n";
    } else {
        for (const auto* r : unused)
            text += "unused: " + ordwell::shown_name(r->file) + ": " +
                    call_text(r->call.command, r->call.args) + "\n";
        for (const auto& words_of : state->missed)
            text += "missed: " + call_text(words_of.front(), std::span(words_of).subspan(1)) + "\n";
    }
    // A report that could not be written outranks its content: the run fails even when nothing was
    // unused or missed.
    if (write_out(text) != exit_status::success)
        return exit_status::startup_error;
    return clean ? exit_status::success : 1;
}

} // namespace pacely
