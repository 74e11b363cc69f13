/*
 * Runs recorded commands again and reports, as text or JSON, how each new run differs from its
 * recording, and on request replaces the recording. The arguments are parsed and the ignore
 * patterns compiled before any command starts; then the targets are gathered as absolute paths,
 * the working folder is changed, and the targets are checked one after the other. Each check
 * leaves a report with a verdict, the differences and, for an update, the file's new text. Writing
 * waits until all checks are done, because one failed check holds back every rewrite. The reports
 * are printed last, since they tell which files were rewritten.
 */
#include "diff/diff_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/regex.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "diff/cast_file.hpp"
#include "diff/rerun.hpp"
#include "diff/run_compare.hpp"
#include "formats/asciicast_writer.hpp"
#include "formats/call_header.hpp"
#include "library/library.hpp"
#include "library/real_program.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/programs.hpp"
#include "text/redaction.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view help =
    R"help(Usage: pacely diff [OPTION]... FILE...
       pacely diff --library DIR [OPTION]...
       pacely diff --help

Runs the command of each recording again, as pacely record runs it, and says
whether it still answers the same: one line a recording, "same", "differs" or
"cannot re-run (why)", then what differs. The same argument list runs in the
current folder; a conversation's recorded input turns are written to it at
their recorded times, each also waiting (up to 2 s more) for the answer to the
turn before to be as long as it was. Compared are standard output and standard
error, as a unified diff of lines each (the recording's redaction patterns
applied to the new run first), the exit status or the signal that ended the
command, each turn's answer, and with --timing the gaps between events.

Options:
  --library DIR    Every recording of the library DIR, in the order of their
                   file names.
  --cwd DIR        Runs the commands in DIR.
  --timing PCT     Lists each gap between two events that changed by more than
                   PCT percent, and by 10 ms at least, with both values. When
                   the runs' events differ in number or kind, the whole length
                   is compared instead.
  --ignore REGEX   Masks every match of the regular expression (ECMAScript
                   syntax) in both runs: times, ids, paths. Give it again for
                   more.
  --arg VALUE      The value of the next redacted argument (<REDACTED> in
                   pacely_args), in order; it is never written to a file.
                   Without enough of them such a recording is reported as
                   "cannot re-run: redacted arguments".
  --json           One JSON object a recording, on a line each.
  --update         Rewrites each recording that differs with the new run,
                   keeping its header as it is (but for its timestamp), its
                   file name and the text the --ignore patterns matched. The
                   new file is written beside it and renamed over it. Nothing
                   is rewritten when any recording failed to run.
  --dry-run        With --update: says what would be rewritten, and rewrites
                   nothing.
  -h, --help       Print this help and exit.

A recording made with argument patterns runs with its own arguments when the
header keeps them in "pacely_args"; else it is reported as "cannot re-run:
hand-made patterns". A command no longer on PATH is "cannot re-run: not found".

Exit status:
  0   every recording that could run is the same; with --update, what differed
      was rewritten.
  1   a recording differs.
  2   a recording could not run (not found, not a recording, no command), or
      the command line is wrong.

Example:
  pacely diff --library tests/calls --ignore '[0-9a-f]{40}' --timing 50
)help";

// Messages go to standard error so that standard output holds nothing but reports. A failed write
// is ignored, as there is nowhere left to tell of it.
void say(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely diff: " + line + "\n");
}

// Skipped and Failed both print as "cannot re-run", but only Failed holds back the rewrites and
// makes the exit status 2.
enum class Verdict { Same, Differs, Skipped, Failed };

// `why` is filled for Skipped and Failed. `difference` is filled once the two runs were compared,
// so a report that failed earlier has it empty.
struct Report {
    std::string name;
    Verdict verdict = Verdict::Same;
    std::string why;
    RunDifference difference;
    // With --update, the file's new text.
    std::optional<std::string> rewrite;
    // Absolute, because the file is written after --cwd may have changed the working folder.
    fs::path path;
    // Set by run_diff once the file is replaced; the reports read it to tell a done rewrite from
    // one held back.
    bool rewritten = false;
};

// `name` is what the messages show, the FILE as given or the file name within the library; `path`
// is what gets opened.
struct Target {
    std::string name;
    fs::path path;
};

// How many times <REDACTED> stands in the words.
std::size_t redactions_in(const std::vector<std::string>& words) {
    // Counts places and not words: a word such as `<REDACTED>:<REDACTED>` needs two values.
    std::size_t n = 0;
    for (const auto& w : words)
        for (std::size_t at = w.find(redacted_text); at != std::string::npos;
             at = w.find(redacted_text, at + redacted_text.size()))
            ++n;
    return n;
}

// The words with each <REDACTED> taken by the next of `values`.
void fill_redacted(std::vector<std::string>& words, std::span<const std::string> values) {
    // Runs on across the words, so the values are used up from left to right over the whole
    // command. Values left over are ignored, and marks beyond the last value stay as they are.
    std::size_t next = 0;
    for (auto& w : words)
        for (std::size_t at = w.find(redacted_text);
             at != std::string::npos && next < values.size(); at = w.find(redacted_text, at)) {
            w.replace(at, redacted_text.size(), values[next]);
            // The search goes on behind the inserted value, so a value that holds the mark itself
            // is not filled a second time.
            at += values[next++].size();
        }
}

// A pattern that matches `text` as it stands.
std::string literal_pattern(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        // A backslash goes before each character with a meaning in a pattern: `a.b` becomes `a\.b`
        // and no longer matches `axb`.
        if (std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos)
            pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// The header line with its timestamp set to `unix_seconds`, the rest as the file had it.
std::string restamped(const std::string& line, std::int64_t unix_seconds) {
    // The first group takes the key, the colon and the spaces around it, so only the digits and a
    // minus sign are replaced. Working on the text instead of the parsed header keeps the order of
    // the keys and the spacing.
    static const boost::regex stamp(R"(("timestamp"\s*:\s*)-?[0-9]+)");
    // The braces in ${1} are needed because digits follow: $1 before a time starting with 17 would
    // be read as a group with a longer number. Only the first match changes, and a header without
    // a timestamp comes back as it was.
    return boost::regex_replace(line, stamp, "${1}" + std::to_string(unix_seconds),
                                boost::format_first_only);
}

// Builds the command from the header, fills in the redacted arguments, finds the program, runs it
// and compares the events, leaving at the first step that fails. It writes nothing to the
// recording itself: for an update it only puts the new text in the report.
Report check_one(const Target& target, const DiffRequest& request, const IgnoreMasks& masks) {
    Report report;
    report.name = target.name;
    report.path = target.path;
    // Returns a copy of the report as filled so far, so each early exit is a single return.
    const auto fail = [&](Verdict v, std::string why) {
        report.verdict = v;
        report.why = std::move(why);
        return report;
    };
    auto file = load_cast_file(target.path, target.name);
    if (!file)
        return fail(Verdict::Failed, "not a recording (" + file.error().text + ")");

    std::vector<std::string> command;
    std::vector<std::string> redact;
    // With "pacely_command" the header holds the command and its arguments apart, and they are
    // used as they are. Otherwise the "command" line has to be split into words.
    if (file->header.contains("pacely_command")) {
        const auto call = read_call_header(file->header);
        if (!call)
            return fail(Verdict::Failed, "no command");
        command.push_back(call->command);
        if (call->patterns) {
            // The call the patterns were made from, when the header still keeps it.
            std::vector<std::string> own;
            const auto* args = file->header.if_contains("pacely_args");
            // Patterns can't be passed as arguments, so without the own arguments there is nothing
            // to run. This is Skipped, not Failed, and the rewrites of other recordings still go
            // ahead.
            if (args == nullptr || !read_string_list(*args, own))
                return fail(Verdict::Skipped, "hand-made patterns");
            command.insert(command.end(), own.begin(), own.end());
        } else {
            command.insert(command.end(), call->args.begin(), call->args.end());
        }
        redact = call->redact;
    } else {
        const auto* line = file->header.if_contains("command");
        std::optional<std::vector<std::string>> words;
        if (line != nullptr && line->is_string())
            words = shell_words_of(line->get_string());
        // A line with a pipe or an expansion ends here too, because the words are run as an
        // argument list.
        if (!words)
            return fail(Verdict::Failed, "no command");
        command = std::move(*words);
        if (const auto* r = file->header.if_contains("pacely_redact"))
            (void)read_string_list(*r, redact);
    }
    // Counted before the marks are filled in, as they can't be found afterwards; the count also
    // tells below which of the given values were used.
    const std::size_t hidden = redactions_in(command);
    // Each recording starts again at the first --arg value: two recordings with one mark each both
    // take it. A command with three marks and only two values is skipped.
    if (hidden > request.args.size())
        return fail(Verdict::Skipped, "redacted arguments");
    fill_redacted(command, request.args);
    // A value given for a redacted argument is redacted wherever the new run shows it, so that
    // neither a diff nor a rewrite holds it, whether or not the recording's patterns match it.
    for (std::size_t i = 0; i < hidden; ++i)
        if (!request.args[i].empty())
            redact.push_back(literal_pattern(request.args[i]));

    // Past the library's own shims, as record mode finds the command.
    const fs::path first = ordwell::path_from_utf8(command.front());
    // Only a bare name is looked up. A command with a folder in it is taken as it stands, and a
    // relative one counts from the current folder, which run_diff has set to --cwd by now.
    if (!first.has_parent_path()) {
        const auto real = real_program(command.front(), command.front());
        if (!real)
            return fail(Verdict::Failed, "not found");
        // The full path replaces the name, so the run starts the very program that was found.
        command.front() = ordwell::utf8_from_path(*real);
    } else if (!platform::is_program(first)) {
        return fail(Verdict::Failed, "not found");
    }
    // Compiled after the values' own patterns were added and before the command starts, so a bad
    // pattern in the header costs no run.
    const auto redaction = Redaction::compile(redact);
    if (!redaction)
        return fail(Verdict::Failed, "not a recording (" + redaction.error().text + ")");
    // The recorded events supply the input to feed and its times. The redaction goes along because
    // the recording was redacted when it was made, and unredacted output would differ from it.
    auto fresh = rerun_command(command, file->events, *redaction);
    // A program found above can be gone by the time it is started; it then gets the same words as
    // one that was never found.
    if (!fresh)
        return fail(Verdict::Failed,
                    fresh.error() == boost::system::errc::no_such_file_or_directory
                        ? "not found"
                        : "cannot start: " + ordwell::os_error_text(fresh.error()));
    auto difference =
        compare_runs(file->events, fresh->events, masks, request.timing_pct, target.name);
    if (!difference)
        return fail(Verdict::Failed, difference.error().text);
    report.difference = std::move(*difference);
    report.verdict = report.difference.same() ? Verdict::Same : Verdict::Differs;
    // The new text is prepared only for a recording that differs, so one that is the same keeps
    // its file untouched.
    if (request.update && report.verdict == Verdict::Differs) {
        // Takes the text matched by the --ignore patterns from the recording, so an update doesn't
        // change times or ids that were to be ignored. The events are moved out of `fresh` here;
        // below, only its other members are read.
        auto kept = keep_masked(file->events, std::move(fresh->events), masks);
        if (!kept)
            return fail(Verdict::Failed, kept.error().text);
        // `header_line` has no line end of its own, hence the LF. Without patterns there is
        // nothing to keep and the new run's lines are used as they are; with them, the lines are
        // made again from the merged events.
        report.rewrite = restamped(file->header_line, fresh->unix_seconds) + "\n" +
                         (masks.empty() ? fresh->lines : event_lines(*kept));
    }
    return report;
}

std::string verdict_line(const Report& r) {
    switch (r.verdict) {
    case Verdict::Same:
        return "same";
    case Verdict::Differs:
        return "differs";
    case Verdict::Skipped:
    case Verdict::Failed:
        return "cannot re-run: " + r.why;
    }
    return {};
}

std::string seconds(std::uint64_t us) {
    return cast_time(us) + " s";
}

// The verdict line comes first and is all there is unless the runs differ. Each later part adds
// lines only when its kind of difference was found.
std::string text_report(const Report& r, const DiffRequest& request) {
    std::string text = ordwell::shown_name(r.name) + ": " + verdict_line(r) + "\n";
    if (r.verdict != Verdict::Differs)
        return text;
    const RunDifference& d = r.difference;
    text += d.out_diff;
    text += d.err_diff;
    if (d.end)
        text += "end: " + d.end->first + " recorded, " + d.end->second + " fresh\n";
    if (d.turn_counts)
        text += "turns: " + std::to_string(d.turn_counts->first) + " recorded, " +
                std::to_string(d.turn_counts->second) + " fresh\n";
    for (const std::size_t t : d.turns)
        text += "turn " + std::to_string(t) + ": the answer differs\n";
    // An entry with event 0 stands for the whole length of the runs, not for a gap.
    for (const auto& g : d.gaps)
        text +=
            (g.event == 0 ? std::string("length") : "gap before event " + std::to_string(g.event)) +
            ": " + seconds(g.recorded_us) + " recorded, " + seconds(g.fresh_us) + " fresh\n";
    // The dry run is tested first, as `rewritten` stays false in it. "not rewritten" is left for a
    // file held back by another recording's failure or whose own write failed.
    if (r.rewrite)
        text += (request.dry_run ? "would rewrite "
                 : r.rewritten   ? "rewrote "
                                 : "not rewritten ") +
                ordwell::shown_name(r.name) + "\n";
    return text;
}

// For a recording that differs, "stdout", "stderr", "turns" and "timing" are there even when
// empty, while "end" and "turn_counts" appear only when they differ. Microseconds become seconds:
// 1500000 is given as 1.5.
std::string json_report(const Report& r, const DiffRequest& request) {
    boost::json::object o;
    o["recording"] = r.name;
    o["result"] = r.verdict == Verdict::Same      ? "same"
                  : r.verdict == Verdict::Differs ? "differs"
                                                  : "cannot re-run";
    if (r.verdict == Verdict::Skipped || r.verdict == Verdict::Failed)
        o["why"] = r.why;
    if (r.verdict == Verdict::Differs) {
        const RunDifference& d = r.difference;
        o["stdout"] = d.out_diff;
        o["stderr"] = d.err_diff;
        if (d.end)
            o["end"] = boost::json::object{{"recorded", d.end->first}, {"fresh", d.end->second}};
        boost::json::array turns;
        for (const std::size_t t : d.turns)
            turns.push_back(t);
        o["turns"] = std::move(turns);
        if (d.turn_counts)
            o["turn_counts"] = boost::json::object{{"recorded", d.turn_counts->first},
                                                   {"fresh", d.turn_counts->second}};
        boost::json::array gaps;
        for (const auto& g : d.gaps)
            gaps.push_back(
                boost::json::object{{"event", g.event},
                                    {"recorded_s", static_cast<double>(g.recorded_us) / 1e6},
                                    {"fresh_s", static_cast<double>(g.fresh_us) / 1e6}});
        o["timing"] = std::move(gaps);
        // The key changes with the mode, so a reader can't take a planned rewrite for a done one.
        if (request.update)
            o[request.dry_run ? "would_rewrite" : "rewritten"] =
                request.dry_run ? r.rewrite.has_value() : r.rewritten;
    }
    // Serialized JSON has no raw line breaks, as those in strings are escaped, so one LF ends each
    // object and the output can be read line by line.
    return boost::json::serialize(o) + "\n";
}

// Writes `text` beside `path` and renames it over, so the recording is never half-written.
boost::system::error_code replace_recording(const fs::path& path, std::string_view text) {
    std::error_code ec;
    // Links are resolved first, so that the rename replaces the file a link points to and leaves
    // the link in place. This fails when the recording is gone.
    const fs::path target = fs::canonical(path, ec);
    if (ec)
        return ec;
    auto file = platform::OutputFile::open(target);
    if (!file)
        return file.error();
    if (file->fresh_name().empty())
        // A device or FIFO has no place to be renamed over.
        return make_error_code(boost::system::errc::not_supported);
    if (const auto e = file->write_all(text)) {
        // Each failure after opening discards the new file, and the recording stays as it was.
        file->discard();
        return e;
    }
    // Closed before the rename, as some systems refuse to rename a file that is open.
    file->close();
    if (const auto e = file->commit()) {
        file->discard();
        return e;
    }
    return {};
}

// Whether `dir` is a library: a folder holding pacely's own folder or a recording.
bool is_library(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return false;
    // This alone is enough, so a library that holds no recordings yet passes.
    if (fs::is_directory(dir / ".pacely", ec))
        return true;
    // A folder that can't be opened gives an empty loop here and so counts as no library.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".cast")
            return true;
    return false;
}

} // namespace

// Goes through the words once, then checks which options go together. It looks at no files, and
// its error texts carry no program name, which say() adds.
boost::system::result<DiffRequest, std::string>
parse_diff_args(std::span<const std::string> words) {
    DiffRequest request;
    bool options = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Takes the next word whatever it looks like and moves `i` past it, so `--arg --json`
        // gives the value "--json" and doesn't turn on JSON.
        const auto value = [&](std::string_view what) -> std::optional<std::string> {
            if (i + 1 == words.size())
                return std::nullopt;
            (void)what;
            return words[++i];
        };
        // A lone "-" counts as a file name, and so does every word after "--".
        if (!options || word == "-" || !word.starts_with("-")) {
            request.files.push_back(word);
            continue;
        }
        if (word == "--") {
            options = false;
        } else if (word == "-h" || word == "--help") {
            // Leaves at once, so help needs no FILE and later words aren't checked; an error in an
            // earlier word still wins.
            request.help = true;
            return request;
        } else if (word == "--json") {
            request.json = true;
        } else if (word == "--update") {
            request.update = true;
        } else if (word == "--dry-run") {
            request.dry_run = true;
        } else if (word == "--library" || word == "--cwd" || word == "--timing" ||
                   word == "--ignore" || word == "--arg") {
            const auto v = value(word);
            if (!v)
                return word + " needs " +
                       (word == "--library" || word == "--cwd" ? "a DIR"
                        : word == "--timing"                   ? "a PCT"
                        : word == "--ignore"                   ? "a REGEX"
                                                               : "a VALUE");
            if (word == "--library") {
                if (v->empty())
                    return std::string("--library needs a DIR");
                request.library = ordwell::path_from_utf8(*v);
                // Kept as typed for the messages, beside the path used for access. A repeated
                // --library, --cwd or --timing replaces the value before, while --ignore and --arg
                // collect theirs.
                request.library_name = *v;
            } else if (word == "--cwd") {
                if (v->empty())
                    return std::string("--cwd needs a DIR");
                request.cwd = ordwell::path_from_utf8(*v);
            } else if (word == "--timing") {
                std::string_view digits = *v;
                // "50%" and "50" mean the same.
                if (digits.ends_with('%'))
                    digits.remove_suffix(1);
                double pct = 0;
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), pct);
                // The whole text has to be used up, so "5x" fails. from_chars also reads "inf" and
                // "nan", which the finite test refuses, and "-0" isn't below 0, so the sign is
                // looked for itself. The test for empty text comes first because front() needs a
                // character.
                if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
                    !std::isfinite(pct) || pct < 0 || digits.front() == '-')
                    return "--timing " + ordwell::quoted(*v) + " is not a percentage";
                request.timing_pct = pct;
            } else if (word == "--ignore") {
                request.ignore.push_back(*v);
            } else {
                request.args.push_back(*v);
            }
        } else {
            return "unknown option " + ordwell::quoted(word);
        }
    }
    // Checked after the loop, as options and files may come in any order.
    if (request.library && !request.files.empty())
        return std::string("--library DIR and FILEs can't be combined");
    if (!request.library && request.files.empty())
        return std::string("a FILE or --library DIR is required");
    if (request.dry_run && !request.update)
        return std::string("--dry-run goes with --update");
    return request;
}

std::string diff_help_text() {
    std::string text(help);
    // The raw string can carry the CRs of a source file saved with CRLF line ends.
    std::erase(text, '\r');
    return text;
}

// Returns the exit status. A wrong command line, pattern, library or folder ends with 2 and a
// message before the first command runs.
int run_diff(std::span<const std::string> words) {
    auto request = parse_diff_args(words);
    if (!request) {
        say(request.error());
        return 2;
    }
    if (request->help)
        return platform::write_all(platform::StdStream::Out, diff_help_text()) ? 2 : 0;
    // Compiled once and used for all recordings.
    const auto masks = IgnoreMasks::compile(request->ignore);
    if (!masks) {
        say(masks.error().text);
        return 2;
    }
    std::vector<Target> targets;
    if (request->library) {
        const fs::path& dir = *request->library;
        if (!is_library(dir)) {
            say(ordwell::quoted(request->library_name) + " is not a library of recordings");
            return 2;
        }
        // The lock object lives to the end of this block: it covers reading the list, but isn't
        // held while the commands run, which may take long.
        auto lock = lock_library(dir);
        if (!lock) {
            say(lock.error().text);
            return 2;
        }
        auto recordings = read_library(dir);
        if (!recordings) {
            say(recordings.error().text);
            return 2;
        }
        std::error_code ec;
        // Made absolute before --cwd takes effect below; a relative path would point elsewhere
        // afterwards.
        const fs::path absolute = fs::absolute(dir, ec);
        for (const auto& r : *recordings)
            targets.push_back(Target{r.file, absolute / ordwell::path_from_utf8(r.file)});
    } else {
        for (const auto& f : request->files) {
            std::error_code ec;
            targets.push_back(Target{f, fs::absolute(ordwell::path_from_utf8(f), ec)});
        }
    }
    // Has to stand between the two steps around it: the targets are absolute by now, and the
    // checks below look up and run commands from the new folder.
    if (request->cwd) {
        std::error_code ec;
        fs::current_path(*request->cwd, ec);
        if (ec) {
            say("--cwd " + ordwell::quoted(ordwell::utf8_from_path(*request->cwd)) + ": " +
                ordwell::os_error_text(boost::system::error_code(ec)));
            return 2;
        }
    }

    std::vector<Report> reports;
    bool failed = false;
    bool differs = false;
    // A failure doesn't end the loop, so the output has a report for each target, in order.
    for (const auto& t : targets) {
        reports.push_back(check_one(t, *request, *masks));
        // Skipped sets neither flag: when the other recordings are the same, the exit status is
        // still 0.
        failed = failed || reports.back().verdict == Verdict::Failed;
        differs = differs || reports.back().verdict == Verdict::Differs;
    }
    // Nothing is rewritten unless every recording could be compared.
    bool write_failed = false;
    if (request->update && !request->dry_run && !failed)
        for (auto& r : reports)
            if (r.rewrite) {
                if (const auto e = replace_recording(r.path, *r.rewrite)) {
                    // A failed write doesn't stop the others; it is told here and makes the exit
                    // status 2.
                    say("cannot rewrite " + ordwell::quoted(r.name) + ": " +
                        ordwell::os_error_text(e));
                    write_failed = true;
                } else {
                    r.rewritten = true;
                }
            }
    if (request->library && request->update)
        if (auto lock = lock_library(*request->library))
            (void)forget_index(*request->library);
    // Put together after the rewrites, because the reports show how they went.
    std::string text;
    for (const auto& r : reports)
        text += request->json ? json_report(r, *request) : text_report(r, *request);
    if (platform::write_all(platform::StdStream::Out, text))
        return 2;
    // True when new text was prepared. The message below is left out when no recording differed,
    // as then nothing was held back.
    const bool pending = std::any_of(reports.begin(), reports.end(),
                                     [](const Report& r) { return r.rewrite.has_value(); });
    if (failed && pending && !request->dry_run)
        say("nothing rewritten: a recording could not run");
    if (failed || write_failed)
        return 2;
    // Failures are dealt with above, so what differed has been rewritten. If one of three
    // recordings differs, the status is 1 without --update, 0 with it, and 1 again with --dry-run
    // added.
    if (request->update && !request->dry_run)
        return 0;
    return differs ? 1 : 0;
}

} // namespace pacely
