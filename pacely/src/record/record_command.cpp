#include "record/record_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>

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
#include "record/record_messages.hpp"
#include "record/recorder.hpp"
#include "record/stdin_relay.hpp"
#include "record/turn_pacer.hpp"
#include "text/redaction.hpp"
#include "text/shell_words.hpp"
#include "text/utf8_joiner.hpp"

namespace pacely {
namespace {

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
    std::uint64_t now_us() override { return record_clock_us(); }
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

// What a recording is made with once the request has been read: its redaction, the call a
// library files it under, and the command line its header holds.
struct Prepared {
    Redaction redaction;
    std::optional<CallHeader> call;
    std::string command_line;
};

// Every pattern is tried on the arguments before anything starts; none, once it has said why,
// when one can't be matched in them.
std::optional<Prepared> prepare(const RecordRequest& req) {
    auto redaction = Redaction::compile(req.redact);
    if (!redaction) {
        record_say(redaction.error().text);
        return std::nullopt;
    }
    std::optional<CallHeader> call;
    if (req.library) {
        auto made = library_call(req, *redaction);
        if (!made) {
            record_say(made.error().text + " on an argument; nothing was started");
            return std::nullopt;
        }
        call = std::move(*made);
    }
    auto command_line =
        redaction->apply(shell_command_line(call ? call_words(*call) : req.command));
    if (!command_line) {
        record_say(command_line.error().text + " on the command line; nothing was started");
        return std::nullopt;
    }
    return Prepared{std::move(*redaction), std::move(call), std::move(*command_line)};
}

// With the library's shims on PATH, a bare name would start a stand-in, not the command.
void find_real_command(RecordRequest& req) {
    if (req.library && req.call_name.empty() &&
        !ordwell::path_from_utf8(req.command.front()).has_parent_path())
        if (const auto real = real_program(req.command.front(), req.command.front()))
            req.command.front() = ordwell::utf8_from_path(*real);
}

// The empty file a recording claimed in a library, which it gives back when it fails: a recording
// that failed answers no call, so the library keeps nothing of it.
class ClaimedFile {
public:
    // The library's next file becomes the request's; false, once it has said why, when none can
    // be claimed.
    bool claim(RecordRequest& req, const std::string& command) {
        // The lock keeps two recorders from taking the same number.
        auto placed = claim_in_library(*req.library, command);
        if (!placed) {
            record_say(placed.error().text);
            return false;
        }
        req.file = std::move(*placed);
        req.file_name = ordwell::utf8_from_path(req.file);
        path_ = req.file;
        return true;
    }
    [[nodiscard]] bool claimed() const noexcept { return !path_.empty(); }
    // Removes the claimed file, and `also` when given; nothing when none was claimed.
    void give_back(const std::filesystem::path& also = {}) const {
        if (!claimed())
            return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        if (!also.empty())
            std::filesystem::remove(also, ignored);
    }

private:
    std::filesystem::path path_;
};

// The recording's file opened and its header written; none, once it has said why and given the
// claimed file back, when it can't be created or written.
std::optional<platform::OutputFile> open_with_header(const RecordRequest& req,
                                                     const Prepared& prepared,
                                                     platform::TerminalSize size,
                                                     const ClaimedFile& claimed) {
    auto file = platform::OutputFile::open(link_target(req.file));
    if (!file) {
        claimed.give_back();
        record_say("cannot create " + record_reason(req.file_name, file.error()));
        return std::nullopt;
    }
    const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    std::string header = cast_header(static_cast<std::int64_t>(unix_seconds), prepared.command_line,
                                     size.cols, size.rows);
    if (prepared.call)
        // The keys of a library recording go inside the header's closing brace.
        header.insert(header.size() - 2, call_header_fields(*prepared.call));
    if (req.pty)
        header.insert(header.size() - 2, pty_header_field());
    if (const auto e = file->write_all(header)) {
        record_say("cannot write " + record_reason(req.file_name, e));
        file->discard();
        claimed.give_back();
        return std::nullopt;
    }
    return std::move(*file);
}

// As a shell has it: 127 for a command not found, 126 for one found but not run.
int start_failure_status(const boost::system::error_code& e) noexcept {
    return e == boost::system::errc::no_such_file_or_directory ||
                   e == boost::system::errc::not_a_directory
               ? exit_status::cannot_start
               : exit_status::cannot_execute;
}

// How a recording through pipes ended: the command's end, and what went wrong recording it.
struct PipedEnd {
    platform::CommandEnd end;
    boost::system::error_code write_error;
    std::optional<RedactionError> redaction_error;
    std::uint64_t replaced = 0;
};

// Records the running `child` into `file` until it ends and its pipes are drained, or the wait
// for them is over, relaying standard input when the request says so.
PipedEnd record_piped(const RecordRequest& req, platform::ChildProcess& child,
                      platform::OutputFile& file, platform::InputPipe input,
                      const Redaction& redaction, std::uint64_t start_us) {
    // Piped input goes as turns; a terminal's comes as a person types it already.
    std::shared_ptr<OutputActivity> activity;
    if (req.stdin_relay && req.stdin_turns && platform::stdin_carries_input())
        activity = std::make_shared<OutputActivity>();
    ProcessPorts ports(child, file, activity.get(), req.passed_already);
    Recorder recorder(ports, start_us, !req.quiet, &redaction);
    DrainCount streams(2);
    const auto drain = [&](StdStream stream) {
        recorder.drain(stream);
        streams.done();
    };
    // Both pipes are drained at once, so a command that fills one never waits on us, while
    // this thread waits for the command and passes signals on to it.
    std::jthread out_reader(drain, StdStream::Out);
    std::jthread err_reader(drain, StdStream::Err);
    std::optional<StdinRelay> relay;
    if (req.stdin_relay)
        relay.emplace(process_relay_ports(std::move(input), req.input_preface), recorder, activity,
                      std::chrono::milliseconds(req.turn_quiet_ms));
    const platform::CommandEnd end = child.wait();
    recorder.ended(record_clock_us());
    streams.wait();
    child.stop_reading();
    out_reader.join();
    err_reader.join();
    // Input that comes after the command has gone is neither waited for nor recorded.
    if (relay)
        relay->stop();
    PipedEnd piped{end, recorder.finish(end.status, end.signal), recorder.redaction_error(),
                   recorder.replaced()};
    return piped;
}

// Says how the recording went and gives its exit status: the command's, unless the recording
// failed.
int report_end(const RecordRequest& req, const PipedEnd& piped,
               const boost::system::error_code& place_error, const ClaimedFile& claimed) {
    if (const std::uint64_t n = piped.replaced; n != 0)
        record_say(std::to_string(n) +
                   (n == 1 ? " byte sequence that is not UTF-8 was"
                           : " byte sequences that are not UTF-8 were") +
                   " recorded as U+FFFD");
    const std::string dropped = claimed.claimed() ? "; the library keeps nothing of it" : "";
    if (piped.write_error) {
        record_say("cannot write " + record_reason(req.file_name, piped.write_error) + dropped);
        return exit_status::task_failed;
    }
    if (piped.redaction_error) {
        record_say(piped.redaction_error->text + "; the recording ends before that text" + dropped);
        return exit_status::task_failed;
    }
    return place_error ? exit_status::task_failed : piped.end.status;
}

} // namespace

int record_command(RecordRequest req) {
    auto prepared = prepare(req);
    if (!prepared)
        return exit_status::startup_error;
    find_real_command(req);
    ClaimedFile claimed;
    if (req.library && req.file.empty() && !claimed.claim(req, prepared->call->command))
        return exit_status::startup_error;
    // A recording through pipes keeps the terminal asciicast players assume.
    const platform::TerminalSize size = req.pty ? recording_size(req) : platform::TerminalSize{};
    auto file = open_with_header(req, *prepared, size, claimed);
    if (!file)
        return exit_status::startup_error;
    const std::uint64_t start_us = record_clock_us();
    if (req.pty)
        return record_through_pty(req, *file, prepared->redaction, start_us, size,
                                  claimed.claimed());
    platform::InputPipe input;
    auto child = platform::ChildProcess::start(req.command, req.stdin_relay ? &input : nullptr);
    if (!child) {
        file->discard();
        claimed.give_back();
        record_say("cannot start " + record_reason(req.command.front(), child.error()));
        return start_failure_status(child.error());
    }
    // Only now that the command runs may the recording take the place of what was there.
    const std::string fresh_name = ordwell::utf8_from_path(file->fresh_name());
    const auto place_error = file->commit();
    if (place_error)
        record_say("cannot replace " + record_reason(req.file_name, place_error) +
                   "; recording into " + ordwell::quoted(fresh_name));
    const PipedEnd piped =
        record_piped(req, *child, *file, std::move(input), prepared->redaction, start_us);
    if (piped.write_error || piped.redaction_error || place_error)
        claimed.give_back(place_error ? file->fresh_name() : std::filesystem::path());
    if (req.library)
        // The folder's own time need not show that the file grew: the index must look again.
        if (auto lock = lock_library(*req.library))
            (void)forget_index(*req.library);
    return report_end(req, piped, place_error, claimed);
}

std::string shell_command_line(std::span<const std::string> words) {
    // A POSIX argument is any bytes; a header holds UTF-8.
    return utf8_text(shell_line(words, BareWords::Portable));
}

int run_record(std::span<const std::string> words) {
    auto request = parse_record_args(words);
    if (!request) {
        record_say(request.error().text);
        record_say(std::string(record_usage));
        return exit_status::startup_error;
    }
    if (request->help)
        return platform::write_all(platform::StdStream::Out, record_help_text())
                   ? exit_status::startup_error
                   : 0;
    return record_command(std::move(*request));
}

} // namespace pacely
