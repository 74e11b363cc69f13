#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/system/result.hpp>

#include "formats/call_header.hpp"

namespace pacely {

// One event of a recording, its time counted from the start in microseconds.
struct CastEvent {
    std::uint64_t time_us = 0;
    std::string code;
    std::string data;
};

// A whole recording as the diff reads it: its header and its events in file order.
struct CastFile {
    // The header line as the file holds it, without its LF.
    std::string header_line;
    boost::json::object header;
    std::vector<CastEvent> events;
};

// Why a recording can't be read, as one line.
struct CastFileError {
    std::string text;
};

// The recording `text` (named `name` in messages): blank lines skipped, version 2 or 3. Fails at
// the first line that is not a header or an event.
[[nodiscard]] boost::system::result<CastFile, CastFileError> parse_cast_file(std::string_view text,
                                                                             std::string_view name);

// The recording at `path` read whole; fails as parse_cast_file does or with the OS's error.
[[nodiscard]] boost::system::result<CastFile, CastFileError>
load_cast_file(const std::filesystem::path& path, std::string_view name);

// The file's bytes; fails with the OS's error text under the quoted name.
[[nodiscard]] boost::system::result<std::string, CastFileError>
read_whole_file(const std::filesystem::path& path, std::string_view name);

// What a recording's events say, stream by stream.
struct CastOutcome {
    std::string out;
    std::string err;
    // The status of the last "x" and the signal of pacely's own event before it.
    std::optional<int> exit_status;
    std::optional<int> signal;
    // Each turn's input (its "i" events joined) and the answer after it (the "o" and "e" data
    // from its first "i" event to the next turn's), in order; the text before the first turn is
    // not a turn's answer.
    std::vector<std::string> turn_inputs;
    std::vector<std::string> turn_answers;
    // Which "i" events (counting them from 0) begin a turn.
    std::vector<std::size_t> turn_starts;
};

// What the events say. A turn is a run of consecutive "i" events, or with `turn_starts` (those of
// the recording a run was fed from) the "i" events from each of those to the next: a run fed
// the same input may answer between two of its writes.
[[nodiscard]] CastOutcome cast_outcome(const std::vector<CastEvent>& events,
                                       const std::vector<std::size_t>* turn_starts = nullptr);

// The words of a header's "command" line as a POSIX shell reads plain words, backslashes and
// single or double quotes; none when it is empty or holds more than words (a pipe, an expansion).
[[nodiscard]] std::optional<std::vector<std::string>> shell_words_of(std::string_view line);

} // namespace pacely
