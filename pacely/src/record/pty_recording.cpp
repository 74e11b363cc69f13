/*
 * Runs a command on terminals of its own and records it, passing its output on as it comes. Reader
 * threads drain the terminals through a Recorder, which reaches the child, the clock and the file
 * only through PtyPorts; typed input takes the opposite way through a StdinRelay and
 * KeyRelayPorts. The calling thread meanwhile waits for the command and handles size changes.
 * Shutdown has a fixed order: readers first, then the relay, then the terminal mode, and last the
 * closing event.
 */
#include "record/pty_recording.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/system/errc.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "library/library.hpp"
#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "record/record_messages.hpp"
#include "record/recorder.hpp"
#include "record/stdin_relay.hpp"

namespace pacely {
namespace {

// Unlike the ports for pipes, these neither report activity to a turn pacer nor skip bytes. They
// own nothing: the child and the file must outlive them.
class PtyPorts final : public RecordingPorts {
public:
    PtyPorts(platform::PtyProcess& child, platform::OutputFile& file) noexcept
        : child_(child), file_(file) {}

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        return child_.read(stream, buffer);
    }
    // The caller reads start_us from this same clock, so times of events and the start can be
    // compared.
    std::uint64_t now_us() override { return record_clock_us(); }
    boost::system::error_code write_line(std::string_view line) override {
        return file_.write_all(line);
    }
    boost::system::error_code pass_on(StdStream stream, std::string_view bytes) override {
        const auto e = platform::write_all(stream, bytes);
        // Whatever form the platform gives a reader that went away, the recorder sees one code for
        // it, broken_pipe, as with pipes.
        if (platform::reader_gone(e))
            return make_error_code(boost::system::errc::broken_pipe);
        return e;
    }
    void close(StdStream stream) override { child_.close(stream); }

private:
    platform::PtyProcess& child_;
    platform::OutputFile& file_;
};

// What pacely reads goes to the command as keys; the end of it as the terminal's end of file.
class KeyRelayPorts final : public RelayPorts {
public:
    explicit KeyRelayPorts(platform::PtyProcess& child) noexcept : child_(child) {}

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        // Taken without the mutex: a read can block for long, and forget() must not have to wait
        // for it.
        return platform::read_stdin(buffer);
    }
    std::uint64_t now_us() override { return record_clock_us(); }
    boost::system::error_code pass(std::string_view bytes) override {
        // The lock is held while typing, so forget() returns only when no keystroke is still on
        // its way to the child.
        const std::lock_guard lock(mutex_);
        if (gone_)
            return make_error_code(boost::system::errc::broken_pipe);
        return child_.type_keys(bytes);
    }
    void close() override {
        const std::lock_guard lock(mutex_);
        if (!gone_)
            child_.end_keys();
    }
    // The command is gone: the relay, whose read may outlive it, types nothing more.
    void forget() {
        const std::lock_guard lock(mutex_);
        gone_ = true;
    }

private:
    platform::PtyProcess& child_;
    std::mutex mutex_;
    // Guarded by mutex_ and never reset. Once it is true, child_ may refer to a process object
    // that no longer exists and must not be touched.
    bool gone_ = false;
};

} // namespace

platform::TerminalSize recording_size(const RecordRequest& request) {
    if (request.size)
        return *request.size;
    return platform::own_terminal_size().value_or(platform::TerminalSize{});
}

std::string pty_header_field() {
    // The kind goes in unescaped, so it must be text that JSON can hold as it is.
    return R"(, "pacely_pty": ")" + std::string(platform::PtyProcess::kind) + "\"";
}

// The command must not be empty, since messages quote its first word. Nothing at the recording's
// final name is replaced until the start has succeeded.
int record_through_pty(const RecordRequest& request, platform::OutputFile& file,
                       const Redaction& redaction, std::uint64_t start_us,
                       platform::TerminalSize size, bool claimed) {
    auto child = platform::PtyProcess::start(request.command, size);
    if (!child) {
        file.discard();
        if (claimed) {
            std::error_code ignored;
            std::filesystem::remove(request.file, ignored);
        }
        const auto& e = child.error();
        // Without a terminal the command was never tried, so this is pacely's own startup error
        // and not one of the two statuses about the command.
        if (e == boost::system::errc::no_such_device) {
            record_say("no pseudo-terminal is available to run " +
                       ordwell::quoted(request.command[0]));
            return exit_status::startup_error;
        }
        record_say("cannot start " + record_reason(request.command.front(), e));
        // A missing file or a path through something that is not a folder means not found; another
        // error, such as denied permission, means found but not run.
        return e == boost::system::errc::no_such_file_or_directory ||
                       e == boost::system::errc::not_a_directory
                   ? exit_status::cannot_start
                   : exit_status::cannot_execute;
    }
    const std::string fresh_name = ordwell::utf8_from_path(file.fresh_name());
    // A failed commit does not stop the recording: it goes on under the fresh name, and the
    // failure shows in the exit status at the end.
    const auto place_error = file.commit();
    if (place_error)
        record_say("cannot replace " + record_reason(request.file_name, place_error) +
                   "; recording into " + ordwell::quoted(fresh_name));

    PtyPorts ports(*child, file);
    Recorder recorder(ports, start_us, !request.quiet, &redaction);
    const bool apart = platform::PtyProcess::streams_apart;
    // The count must equal the number of readers started below, as each calls done() once: two
    // with separate streams, one when the platform merges them.
    DrainCount streams(apart ? 2 : 1);
    const auto drain = [&](StdStream stream) {
        recorder.drain(stream);
        streams.done();
    };
    std::jthread out_reader(drain, StdStream::Out);
    std::optional<std::jthread> err_reader;
    if (apart)
        err_reader.emplace(drain, StdStream::Err);
    // The keys go as typed, each at once: the command's terminal does the line editing now.
    std::optional<platform::RawInput> raw;
    std::shared_ptr<KeyRelayPorts> keys;
    std::optional<StdinRelay> relay;
    if (request.stdin_relay) {
        raw.emplace();
        // Shared, because the relay's blocked read may outlast this function and still need the
        // ports.
        keys = std::make_shared<KeyRelayPorts>(*child);
        relay.emplace(keys, recorder);
    }
    const platform::CommandEnd end = child->wait([&](platform::TerminalSize now) {
        // Recorded first, so that what the command draws for the new size comes after it.
        recorder.other_event(cast_resize_code, terminal_size_text(now), record_clock_us());
        child->resize(now);
    });
    // Stamped before the draining, so the closing event has the time the command ended and not the
    // time its last output was read.
    recorder.ended(record_clock_us());
    streams.wait();
    // A process left behind can keep the terminal open, so reading is stopped before the joins,
    // which could otherwise wait on it.
    child->stop_reading();
    out_reader.join();
    if (err_reader)
        err_reader->join();
    if (relay) {
        relay->stop();
        // Must come before the child is destroyed on return, as a late read may still try to type
        // into it.
        keys->forget();
    }
    if (raw)
        raw->restore();
    // By now the readers are joined and the relay is stopped, so the closing event comes after
    // theirs.
    const auto write_error = recorder.finish(end.status, end.signal);
    // The file has grown since it was claimed, so the index is dropped. If the lock can't be had,
    // this is skipped and the exit status stays the same.
    if (request.library)
        if (auto lock = lock_library(*request.library))
            (void)forget_index(*request.library);
    if (const std::uint64_t n = recorder.replaced(); n != 0)
        record_say(std::to_string(n) +
                   (n == 1 ? " byte sequence that is not UTF-8 was"
                           : " byte sequences that are not UTF-8 were") +
                   " recorded as U+FFFD");
    // A write error outranks the rest. A command that exits with 3 gives 3 only if both the
    // writing and the earlier commit succeeded.
    if (write_error) {
        record_say("cannot write " + record_reason(request.file_name, write_error));
        return exit_status::task_failed;
    }
    return place_error ? exit_status::task_failed : end.status;
}

} // namespace pacely
