#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/output.hpp"
#include "replay/line_reader.hpp"
#include "replay/replay_error.hpp"
#include "replay/replay_options.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// Why a recording can't be played; the texts are in cast_replay.cpp.
enum class CastErrc {
    header_missing = 1,
    header_not_object,
    version_unsupported,
    idle_time_limit_invalid,
    empty_line,
    event_not_array,
    time_not_number,
    code_not_string,
    data_not_string,
    status_invalid,
    not_utf8,
    signal_invalid,
};

[[nodiscard]] const boost::system::error_category& cast_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(CastErrc e) noexcept;

// What the header line of a recording says about playing it.
struct CastHeader {
    // 2: event times count from the start; 3: each counts from the event before.
    int version = 2;
    // The longest gap between two events; none when the header sets no positive limit.
    std::optional<WaitTime> idle_time_limit;
};

// The header of a recording from its first line. Fails with a JSON error or a CastErrc when the
// line is not an object, its version is not 2 or 3, or idle_time_limit is not null or a number
// of seconds of at least 0.
[[nodiscard]] boost::system::result<CastHeader> parse_cast_header(std::string_view line);

// Seconds as a wait rounded to the nanosecond: zero for a time not above 0, the longest WaitTime
// for one beyond it.
[[nodiscard]] WaitTime wait_of_seconds(double seconds) noexcept;

// Reads the header of the recording at `file_path`, then closes it. Fails with "<quoted
// name>:1" as the subject when the first line is missing or not a header, or with the quoted
// name and the OS's error when the file can't be read.
[[nodiscard]] boost::system::result<CastHeader, ReplayError>
load_cast_header(const std::filesystem::path& file_path);

// How a recording says its command ended: the exit status of its last "x" event and, when
// pacely's own "signal" event came between that one and the "x" before, the signal (numbered as
// on Linux) that ended the command.
struct CastEnd {
    int exit_status = 0;
    std::optional<int> signal;
    bool operator==(const CastEnd&) const = default;
};

// How the recording's command ended, none without an "x" event.
using CastResult = boost::system::result<std::optional<CastEnd>, ReplayError>;

// Plays the events of `lines`, the header already read, in file order: "o" data to `out`, "e"
// data to `err`, each written once `waiter` has waited since the event before. Fails with the
// first read or write error, or a malformed event line, with "<subject>: line N" as the
// subject; what came before it has been written, nothing after it.
[[nodiscard]] boost::asio::awaitable<CastResult> play_cast(LineReader& lines,
                                                           const std::string& subject,
                                                           CastHeader header, LineSink& out,
                                                           LineSink& err, Waiter& waiter);

// The playback of the recording at `file_path` to the standard streams, opened and its header
// read at the start of each pass, on one clock through the waiters `options` stack up; the last
// "x" of the last pass gives the end. Fails as play_cast and load_cast_header do.
[[nodiscard]] boost::asio::awaitable<CastResult> read_file_cast(std::filesystem::path file_path,
                                                                ReplayOptions options);

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::CastErrc> : std::true_type {};
