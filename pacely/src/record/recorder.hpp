#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "formats/asciicast_writer.hpp"
#include "platform/files.hpp"
#include "text/redaction.hpp"
#include "text/utf8_joiner.hpp"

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
// once, one thread each; the lines reach the file in the order of their times. With a
// `redaction`, the text of every stream is redacted as one text, however it was read: what
// could still begin a match waits for the reads after it, and the events of the other streams
// read after it wait too, so that the file keeps the order of the reads.
class Recorder {
public:
    Recorder(RecordingPorts& ports, std::uint64_t start_us, bool pass_on,
             const Redaction* redaction = nullptr);

    // Reads `stream` to its end (or its first read error), passing each chunk on at once unless
    // told not to, and writing it as one event. A stream of ours that fails a write is passed
    // nothing more, and the recording goes on; one whose reader has gone ends the command's
    // stream too, closing it as a pipe straight to that reader would have been.
    void drain(StdStream stream);

    // The command ended at `end_us`: what is read later is recorded at that time, "x" too.
    void ended(std::uint64_t end_us);

    // Writes the event of this project's own holding `signal`, when a signal ended the command,
    // then the "x" event holding `exit_status`, after whatever the streams still held; nothing is
    // written after it. The first error writing the recording, if any.
    [[nodiscard]] boost::system::error_code finish(int exit_status,
                                                   std::optional<int> signal = std::nullopt);

    // Writes an "i" event holding `text` (empty for the end of the input) read at `read_us`,
    // unless the recording is finished; text that is not UTF-8 goes as its bytes escaped, in an
    // event of code cast_input_bytes_code.
    void input_event(std::string_view text, std::uint64_t read_us);
    // The same, but the line only takes its place in the file now and is written by the next
    // write of any event or by flush_lines(): the input can go on to the command first, and its
    // answer still comes after it in the file. With a redaction it is input_event.
    void queue_input_event(std::string_view text, std::uint64_t read_us);
    // Writes the lines whose place is taken, if any are still waiting.
    void flush_lines();

    // The pattern that could not be matched in a stream's text, if one could not: the recording
    // then ended there, with only "x" (and "signal") after the events before it.
    [[nodiscard]] std::optional<RedactionError> redaction_error() const;

    // Writes an event of its own `code` (as "r" with a terminal's new size) at `read_us`, in its
    // place among the streams' events, unless the recording is finished.
    void other_event(std::string_view code, std::string_view text, std::uint64_t read_us);

    // How many byte sequences that are not UTF-8 became U+FFFD, on both streams.
    [[nodiscard]] std::uint64_t replaced() const;

    // Events that wait behind text held back, at most: past it, what is held goes as it is,
    // with all of it from where a match could start redacted.
    static constexpr std::size_t queue_limit = std::size_t{1} << 20;

private:
    // An event made and not yet written, with redacted text.
    struct Queued {
        std::uint64_t read_us = 0;
        std::string_view code;
        std::string text;
    };
    // Takes a stream's text read at `read_us`: written at once without a redaction, else
    // redacted and queued. At the stream's end (`ended`), what it held goes too.
    void take(std::size_t stream, std::string_view code, std::string& text, std::uint64_t read_us,
              bool ended = false);
    void enqueue(std::string_view code, std::uint64_t read_us, std::string text);
    // Writes the queued events that no text held back may come before; with `all`, every one.
    void write_queued(bool all);

    // Writes the event read at `read_us`, or at the last event's time if that is later, so that
    // times never go back along the file.
    void write_event(std::string_view code, std::string_view text, std::uint64_t read_us,
                     bool even_empty = false);
    // Appends the event's line to pending_lines_, its time never before the last event's.
    void queue_line(std::string_view code, std::string_view text, std::uint64_t read_us);
    // Writes pending_lines_ and empties it; the caller holds mutex_.
    void flush_lines_locked();

    RecordingPorts& ports_;
    const std::uint64_t start_us_;
    std::uint64_t last_us_ = 0;
    std::optional<std::uint64_t> end_us_;
    const bool pass_on_;
    // Held while an event is made and written, so events never mix and times never go back.
    mutable std::mutex mutex_;
    Utf8Joiner joiners_[2];
    // Lines whose place in the file is taken, not yet written.
    std::string pending_lines_;
    // Standard output, standard error and input, when redacting.
    std::vector<StreamRedaction> redactions_;
    std::vector<StreamRedaction::Piece> pieces_;
    std::optional<RedactionError> redaction_error_;
    // In the order of their times.
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    boost::system::error_code file_error_;
    bool finished_ = false;
};

} // namespace pacely
