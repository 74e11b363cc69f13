#include "record/record_command.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "formats/asciicast_writer.hpp"
#include "formats/call_header.hpp"
#include "library/call_match.hpp"
#include "library/library.hpp"
#include "library/real_program.hpp"
#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "record/pty_recording.hpp"
#include "record/recorder.hpp"
#include "record/stdin_relay.hpp"
#include "record/turn_pacer.hpp"
#include "text/redaction.hpp"
#include "text/shell_words.hpp"
#include "text/utf8_joiner.hpp"

namespace pacely {
namespace {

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

// How long a recording waits, once the command has ended, for processes it left behind to close
// the pipes; what they write meanwhile is recorded too.
constexpr auto drain_wait = std::chrono::milliseconds(200);

void say(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely record: " + line + "\n");
}

// The name quoted, a colon and the OS's text for the error, as a message ends.
std::string with_reason(std::string_view name, const boost::system::error_code& e) {
    return ordwell::quoted(name) + ": " + ordwell::os_error_text(e);
}

// The ports of a real recording: the child's pipes, the steady clock, the file, our streams.
class ProcessPorts final : public RecordingPorts {
public:
    ProcessPorts(platform::ChildProcess& child, platform::OutputFile& file,
                 OutputActivity* activity, const std::uint64_t (&skip)[2]) noexcept
        : child_(child), file_(file), activity_(activity), skip_{skip[0], skip[1]} {}

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        auto got = child_.read(stream, buffer);
        if (activity_ != nullptr && got && *got > 0)
            activity_->wrote();
        return got;
    }
    std::uint64_t now_us() override { return steady_us(); }
    boost::system::error_code write_line(std::string_view line) override {
        return file_.write_all(line);
    }
    boost::system::error_code pass_on(StdStream stream, std::string_view bytes) override {
        std::uint64_t& skip = skip_[stream == StdStream::Out ? 0 : 1];
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, bytes.size()));
        skip -= skipped;
        bytes.remove_prefix(skipped);
        if (bytes.empty())
            return {};
        const auto e = platform::write_all(stream, bytes);
        if (platform::reader_gone(e))
            return make_error_code(boost::system::errc::broken_pipe);
        return e;
    }
    void close(StdStream stream) override { child_.close(stream); }

    static std::uint64_t steady_us() {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        // Rounded to the nearest microsecond rather than cut.
        return static_cast<std::uint64_t>(
            std::chrono::round<std::chrono::microseconds>(since).count());
    }

private:
    platform::ChildProcess& child_;
    platform::OutputFile& file_;
    OutputActivity* activity_;
    // Bytes of each stream still to pass over.
    std::uint64_t skip_[2];
};

// The path the symbolic links at `path` lead to, as an open would follow them; `path` itself
// when it is none or a link can't be read.
std::filesystem::path link_target(std::filesystem::path path) {
    // As many as Linux follows.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            break;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// The call as a library files it: its name, and its arguments with the secrets taken out.
// Fails naming a pattern that can't be matched in them.
boost::system::result<CallHeader, RedactionError> library_call(const RecordRequest& request,
                                                               const Redaction& redaction) {
    CallHeader call;
    call.command =
        request.call_name.empty() ? command_name(request.command.front()) : request.call_name;
    for (std::size_t i = 1; i < request.command.size(); ++i) {
        // Kept byte for byte: the header escapes an argument that is not UTF-8.
        auto arg = redaction.apply(request.command[i]);
        if (!arg)
            return arg.error();
        call.args.push_back(std::move(*arg));
    }
    call.redact = redaction.patterns();
    return call;
}

std::vector<std::string> call_words(const CallHeader& call) {
    std::vector<std::string> words{call.command};
    words.insert(words.end(), call.args.begin(), call.args.end());
    return words;
}

LibraryResult<std::filesystem::path> claim_in_library(const std::filesystem::path& dir,
                                                      const std::string& command) {
    // A library's first recording makes its folder; a failure shows in the lock's message.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    auto lock = lock_library(dir);
    if (!lock)
        return lock.error();
    return claim_recording_file(dir, command);
}

} // namespace

boost::system::result<RecordRequest, RecordUsageError>
parse_record_args(std::span<const std::string> words) {
    RecordRequest request;
    bool have_file = false;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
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
            if (i + 1 < words.size() && words[i + 1] == "raw") {
                request.stdin_turns = false;
                ++i;
            }
            continue;
        }
        if (word == "--turn_quiet_ms") {
            std::uint64_t ms = 0;
            const std::string* text = i + 1 < words.size() ? &words[i + 1] : nullptr;
            const auto [end, ec] =
                text == nullptr ? std::from_chars_result{nullptr, std::errc{}}
                                : std::from_chars(text->data(), text->data() + text->size(), ms);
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
            request.size = parse_terminal_size(words[++i]);
            if (!request.size)
                return RecordUsageError{"--size " + ordwell::quoted(words[i]) +
                                        " is not COLSxROWS, two whole numbers from 1 to 9999"};
            continue;
        }
        if (word == "-o") {
            if (i + 1 == words.size())
                return RecordUsageError{"-o needs a FILE"};
            request.file_name = words[++i];
            have_file = true;
            continue;
        }
        if (word == "--library") {
            if (i + 1 == words.size() || words[i + 1].empty())
                return RecordUsageError{"--library needs a DIR"};
            request.library = ordwell::path_from_utf8(words[++i]);
            continue;
        }
        if (word == "--redact") {
            if (i + 1 == words.size())
                return RecordUsageError{"--redact needs a REGEX"};
            request.redact.push_back(words[++i]);
            continue;
        }
        if (word.size() > 1 && word.front() == '-')
            return RecordUsageError{"unknown option " + ordwell::quoted(word)};
        break;
    }
    request.command.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    if (have_file && request.library)
        return RecordUsageError{"-o FILE and --library DIR can't be combined"};
    if (!have_file && !request.library)
        return RecordUsageError{"-o FILE or --library DIR is required"};
    if (have_file && request.file_name.empty())
        return RecordUsageError{"the FILE after -o is empty"};
    if (request.size && !request.pty)
        return RecordUsageError{"--size needs --pty"};
    if (request.command.empty())
        return RecordUsageError{"no COMMAND given"};
    if (have_file)
        request.file = ordwell::path_from_utf8(request.file_name);
    return request;
}

std::string shell_command_line(std::span<const std::string> words) {
    // A POSIX argument is any bytes; a header holds UTF-8.
    return utf8_text(shell_line(words, BareWords::Portable));
}

std::string record_help_text() {
    // A checkout with CR LF line ends must not put CRs into the text.
    std::string text(help);
    std::erase(text, '\r');
    return text;
}

int run_record(std::span<const std::string> words) {
    auto request = parse_record_args(words);
    if (!request) {
        say(request.error().text);
        say("usage: pacely record -o FILE|--library DIR [OPTION]... [--] COMMAND [ARGUMENT]...");
        return exit_status::startup_error;
    }
    if (request->help)
        return platform::write_all(platform::StdStream::Out, record_help_text())
                   ? exit_status::startup_error
                   : 0;
    return record_command(std::move(*request));
}

int record_command(RecordRequest req) {
    const auto redaction = Redaction::compile(req.redact);
    if (!redaction) {
        say(redaction.error().text);
        return exit_status::startup_error;
    }
    std::optional<CallHeader> call;
    if (req.library) {
        auto made = library_call(req, *redaction);
        if (!made) {
            say(made.error().text + " on an argument; nothing was started");
            return exit_status::startup_error;
        }
        call = std::move(*made);
    }
    // Every pattern is tried on the arguments before anything starts.
    const auto command_line =
        redaction->apply(shell_command_line(call ? call_words(*call) : req.command));
    if (!command_line) {
        say(command_line.error().text + " on the command line; nothing was started");
        return exit_status::startup_error;
    }
    // With the library's shims on PATH, a bare name would start a stand-in, not the command.
    if (req.library && req.call_name.empty() &&
        !ordwell::path_from_utf8(req.command.front()).has_parent_path())
        if (const auto real = real_program(req.command.front(), req.command.front()))
            req.command.front() = ordwell::utf8_from_path(*real);
    // Whether the file is the empty one this call claimed in the library, which a failed start
    // then gives back.
    bool claimed = false;
    if (req.library && req.file.empty()) {
        // The lock keeps two recorders from taking the same number.
        auto placed = claim_in_library(*req.library, call->command);
        if (!placed) {
            say(placed.error().text);
            return exit_status::startup_error;
        }
        req.file = std::move(*placed);
        req.file_name = ordwell::utf8_from_path(req.file);
        claimed = true;
    }
    const RecordRequest* request = &req;
    // A recording that failed answers no call: the library keeps nothing of it.
    const auto give_back = [&](const std::filesystem::path& also = {}) {
        if (!claimed)
            return;
        std::error_code ignored;
        std::filesystem::remove(request->file, ignored);
        if (!also.empty())
            std::filesystem::remove(also, ignored);
    };

    auto file = platform::OutputFile::open(link_target(request->file));
    if (!file) {
        give_back();
        say("cannot create " + with_reason(request->file_name, file.error()));
        return exit_status::startup_error;
    }
    const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    // A recording through pipes keeps the terminal asciicast players assume.
    const platform::TerminalSize size =
        request->pty ? recording_size(*request) : platform::TerminalSize{};
    std::string header =
        cast_header(static_cast<std::int64_t>(unix_seconds), *command_line, size.cols, size.rows);
    if (call)
        // The keys of a library recording go inside the header's closing brace.
        header.insert(header.size() - 2, call_header_fields(*call));
    if (request->pty)
        header.insert(header.size() - 2, pty_header_field());
    if (const auto e = file->write_all(header)) {
        say("cannot write " + with_reason(request->file_name, e));
        file->discard();
        give_back();
        return exit_status::startup_error;
    }
    const std::uint64_t start_us = ProcessPorts::steady_us();
    if (request->pty)
        return record_through_pty(*request, *file, *redaction, start_us, size, claimed);
    platform::InputPipe input;
    auto child =
        platform::ChildProcess::start(request->command, request->stdin_relay ? &input : nullptr);
    if (!child) {
        file->discard();
        give_back();
        say("cannot start " + with_reason(request->command.front(), child.error()));
        // As a shell has it: 127 for a command not found, 126 for one found but not run.
        const auto& e = child.error();
        return e == boost::system::errc::no_such_file_or_directory ||
                       e == boost::system::errc::not_a_directory
                   ? exit_status::cannot_start
                   : exit_status::cannot_execute;
    }
    // Only now that the command runs may the recording take the place of what was there.
    const std::string fresh_name = ordwell::utf8_from_path(file->fresh_name());
    const auto place_error = file->commit();
    if (place_error)
        say("cannot replace " + with_reason(request->file_name, place_error) + "; recording into " +
            ordwell::quoted(fresh_name));

    // Piped input goes as turns; a terminal's comes as a person types it already.
    std::shared_ptr<OutputActivity> activity;
    if (request->stdin_relay && request->stdin_turns && platform::stdin_carries_input())
        activity = std::make_shared<OutputActivity>();
    ProcessPorts ports(*child, *file, activity.get(), request->passed_already);
    Recorder recorder(ports, start_us, !request->quiet, &*redaction);
    // Counts the streams still being read, so that the end of the command can wait for them.
    struct {
        std::mutex mutex;
        std::condition_variable changed;
        int reading = 2;
    } streams;
    const auto drain = [&](StdStream stream) {
        recorder.drain(stream);
        const std::lock_guard lock(streams.mutex);
        --streams.reading;
        streams.changed.notify_all();
    };
    // Both pipes are drained at once, so a command that fills one never waits on us, while
    // this thread waits for the command and passes signals on to it.
    std::jthread out_reader(drain, StdStream::Out);
    std::jthread err_reader(drain, StdStream::Err);
    std::optional<StdinRelay> relay;
    if (request->stdin_relay)
        relay.emplace(process_relay_ports(std::move(input), request->input_preface), recorder,
                      activity, std::chrono::milliseconds(request->turn_quiet_ms));
    const platform::CommandEnd end = child->wait();
    recorder.ended(ProcessPorts::steady_us());
    {
        // A process the command left running may hold the pipes open for as long as it likes.
        std::unique_lock lock(streams.mutex);
        streams.changed.wait_for(lock, drain_wait, [&] { return streams.reading == 0; });
    }
    child->stop_reading();
    out_reader.join();
    err_reader.join();
    // Input that comes after the command has gone is neither waited for nor recorded.
    if (relay)
        relay->stop();
    const auto write_error = recorder.finish(end.status, end.signal);
    const auto redaction_error = recorder.redaction_error();
    if (write_error || redaction_error || place_error)
        give_back(place_error ? file->fresh_name() : std::filesystem::path());
    if (request->library)
        // The folder's own time need not show that the file grew: the index must look again.
        if (auto lock = lock_library(*request->library))
            (void)forget_index(*request->library);
    if (const std::uint64_t n = recorder.replaced(); n != 0)
        say(std::to_string(n) +
            (n == 1 ? " byte sequence that is not UTF-8 was"
                    : " byte sequences that are not UTF-8 were") +
            " recorded as U+FFFD");
    const std::string dropped = claimed ? "; the library keeps nothing of it" : "";
    if (write_error) {
        say("cannot write " + with_reason(request->file_name, write_error) + dropped);
        return exit_status::task_failed;
    }
    if (redaction_error) {
        say(redaction_error->text + "; the recording ends before that text" + dropped);
        return exit_status::task_failed;
    }
    return place_error ? exit_status::task_failed : end.status;
}

void throw_exception_from_error(const RecordUsageError& e, const boost::source_location& loc) {
    boost::throw_exception(std::invalid_argument(e.text), loc);
}

} // namespace pacely
