#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "timing/wait_time.hpp"

namespace pacely {

// Why a recording can't be played; the texts are in asciicast_reader.cpp.
enum class CastErrc {
    header_missing = 1,
    header_not_object,
    version_unsupported,
    idle_time_limit_invalid,
    event_not_array,
    time_not_number,
    code_not_string,
    data_not_string,
    status_invalid,
    not_utf8,
    input_differs,
    input_ended,
    input_timed_out,
    signal_invalid,
    redact_invalid,
    input_bytes_invalid,
};

[[nodiscard]] const boost::system::error_category& cast_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(CastErrc e) noexcept;

// What the header line of a recording says about playing it.
struct CastHeader {
    // 2: event times count from the start; 3: each counts from the event before.
    int version = 2;
    // The longest gap between two events; none when the header sets no positive limit.
    std::optional<WaitTime> idle_time_limit;
    // The patterns pacely record redacted the recording with ("pacely_redact").
    std::vector<std::string> redact;
    // Whether it was recorded through a terminal ("pacely_pty"), its output holding CR LF.
    bool pty = false;
};

// The header of a recording from its first line. Fails with a JSON error or a CastErrc when the
// line is not an object, its version is not 2 or 3, idle_time_limit is not null or a number
// of seconds of at least 0, or pacely_redact is not a list of strings.
[[nodiscard]] boost::system::result<CastHeader> parse_cast_header(std::string_view line);

// Reads the header of the recording at `file_path`, then closes it; lines of whitespace before it
// are skipped. Fails with "<quoted name>:N" as the subject when line N, the first that isn't
// blank, is not a header (N is 1 when there is none), or with the quoted name and the OS's error
// when the file can't be read.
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

// One event of a recording: its time in seconds, its code and its data.
struct CastEvent {
    double time_s = 0;
    std::string code;
    std::string data;
};

// Takes event lines apart, [time, code, data], keeping its buffers from one line to the next.
class CastEventParser {
public:
    CastEventParser();
    ~CastEventParser();
    CastEventParser(const CastEventParser&) = delete;
    CastEventParser& operator=(const CastEventParser&) = delete;

    // The event on `line`, valid until the next call; `line` must be UTF-8. Fails with a JSON
    // error, or a CastErrc when the line is JSON but not an event.
    [[nodiscard]] boost::system::error_code parse(std::string_view line);
    [[nodiscard]] const CastEvent& event() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The number an "x" or a signal event holds: decimal, from 0 to 255; none for anything else.
[[nodiscard]] std::optional<int> cast_number_of(std::string_view data) noexcept;

// Whether `line` is JSON whitespace alone, which holds no event, like the empty line many files
// end with.
[[nodiscard]] bool is_blank_cast_line(std::string_view line) noexcept;

// The error `code` on line `line` of the recording named `subject`, "<subject>: line N"; the
// reader's own UTF-8 error becomes CastErrc::not_utf8.
[[nodiscard]] ReplayError cast_error_at_line(boost::system::error_code code,
                                             const std::string& subject, std::uint64_t line);

// A recording opened, its header read, the reader standing at the line after it.
struct OpenCast {
    LineReader lines;
    CastHeader header;
};

// Reads the header of the recording `lines` holds, named `subject`, from its first line that isn't
// blank, leaving the reader at the line after it; fails as load_cast_header does.
[[nodiscard]] boost::system::result<CastHeader, ReplayError>
read_cast_header(LineReader& lines, const std::string& subject);

// Opens the recording at `path`, named `subject`, and reads its header as load_cast_header does,
// failing as it does.
[[nodiscard]] boost::system::result<OpenCast, ReplayError>
open_cast(const std::filesystem::path& path, const std::string& subject);

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::CastErrc> : std::true_type {};
