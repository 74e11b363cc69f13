#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/platform.hpp"
#include "record/asciicast_writer.hpp"

namespace pacely {

using StdStream = platform::StdStream;

// What a recording reads from and writes to: the command's two streams, a monotonic clock, the
// recording file and this process's own streams. Tests put fakes in their place.
class RecordingPorts {
public:
    virtual ~RecordingPorts() = default;
    // Bytes of the command's stream, 0 at its end; fails with the OS's error.
    [[nodiscard]] virtual boost::system::result<std::size_t> read(StdStream stream,
                                                                  std::span<char> buffer) = 0;
    // Microseconds on a monotonic clock.
    [[nodiscard]] virtual std::uint64_t now_us() = 0;
    // Writes whole lines to the recording; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code write_line(std::string_view line) = 0;
    // Passes bytes on to this process's stream of that name; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code pass_on(StdStream stream,
                                                            std::string_view bytes) = 0;
    // Stops reading the command's stream and closes this end of it, so that the command's next
    // write to it meets a closed pipe.
    virtual void close(StdStream stream) = 0;
};

// Turns the command's two streams into the events of an asciicast v2 recording, "o" for standard
// output and "e" for standard error, timed from `start_us`. drain() may run for both streams at
// once, one thread each; the lines reach the file in the order of their times.
class Recorder {
public:
    Recorder(RecordingPorts& ports, std::uint64_t start_us, bool pass_on) noexcept
        : ports_(ports), start_us_(start_us), pass_on_(pass_on) {}

    // Reads `stream` to its end (or its first read error), passing each chunk on at once unless
    // told not to, and writing it as one event. A stream of ours that fails a write is passed
    // nothing more, and the recording goes on; one whose reader has gone ends the command's
    // stream too, closing it as a pipe straight to that reader would have been.
    void drain(StdStream stream);

    // The command ended at `end_us`: what is read later is recorded at that time, "x" too.
    void ended(std::uint64_t end_us);

    // Writes the event of this project's own holding `signal`, when a signal ended the command,
    // then the "x" event holding `exit_status`; nothing is written after it. The first error writing the recording, if any.
    [[nodiscard]] boost::system::error_code finish(int exit_status,
                                                   std::optional<int> signal = std::nullopt);

    // Writes an "i" event holding `text` (UTF-8; empty for the end of the input) read at
    // `read_us`, unless the recording is finished.
    void input_event(std::string_view text, std::uint64_t read_us);
    // The same, but the line only takes its place in the file now and is written by the next
    // write of any event or by write_queued(): the input can go on to the command first, and its
    // answer still comes after it in the file.
    void queue_input_event(std::string_view text, std::uint64_t read_us);
    // Writes a queued "i" event, if one is still waiting.
    void write_queued();

    // How many byte sequences that are not UTF-8 became U+FFFD, on both streams.
    [[nodiscard]] std::uint64_t replaced() const;

private:
    // Writes the event read at `read_us`, or at the last event's time if that is later, so that
    // times never go back along the file.
    void write_event(std::string_view code, std::string& text, std::uint64_t read_us);
    // Appends the event's line to queued_, its time never before the last event's.
    void queue_line(std::string_view code, std::string_view text, std::uint64_t read_us);
    // Writes queued_ and empties it; the caller holds mutex_.
    void write_queued_locked();

    RecordingPorts& ports_;
    const std::uint64_t start_us_;
    std::uint64_t last_us_ = 0;
    std::optional<std::uint64_t> end_us_;
    const bool pass_on_;
    // Held while an event is made and written, so events never mix and times never go back.
    mutable std::mutex mutex_;
    Utf8Joiner joiners_[2];
    // Lines whose place in the file is taken, not yet written.
    std::string queued_;
    boost::system::error_code file_error_;
    bool finished_ = false;
};

} // namespace pacely
