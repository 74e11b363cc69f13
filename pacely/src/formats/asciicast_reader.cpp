/*
 * Turns the text of a recording into a checked header and, line by line, into events, and gives
 * failures a code with a text and, where one line is to blame, its place. Opening a recording
 * skips blank lines, parses the first other line as the header and hands back the reader standing
 * after it, ready for the event lines. The header goes through a JSON value tree, while an event
 * line is pushed through a handler that is itself the event and is reused for the next line.
 */
#include "formats/asciicast_reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>
#include <ordwell/record_reading.hpp>

namespace pacely {
namespace {

class CastCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.cast"; }
    // The switch has no default, so a compiler can point out an enumerator that was added without
    // a text.
    std::string message(int value) const override {
        switch (static_cast<CastErrc>(value)) {
        case CastErrc::header_missing:
            return "the header line is missing";
        case CastErrc::header_not_object:
            return "the header is not a JSON object";
        case CastErrc::version_unsupported:
            return "version is not 2 or 3";
        case CastErrc::idle_time_limit_invalid:
            return "idle_time_limit is not a number of seconds";
        case CastErrc::event_not_array:
            return "the event is not an array of 3 elements";
        case CastErrc::time_not_number:
            return "the event's time is not a number";
        case CastErrc::code_not_string:
            return "the event's code is not a string";
        case CastErrc::data_not_string:
            return "the event's data is not a string";
        case CastErrc::status_invalid:
            return "the exit status is not an integer from 0 to 255";
        case CastErrc::not_utf8:
            return "the line is not valid UTF-8";
        case CastErrc::input_differs:
            return "the input differs from the recording's";
        case CastErrc::input_ended:
            return "the input ended before the recording's";
        case CastErrc::input_timed_out:
            return "the input did not arrive in time";
        case CastErrc::signal_invalid:
            return "the signal is not the number of one that ends a process";
        case CastErrc::redact_invalid:
            return "pacely_redact is not a list of regular expressions";
        case CastErrc::input_bytes_invalid:
            return "the input's bytes hold a \\ that is neither \\\\ nor \\x and two hex digits";
        }
        // Reached by a number that is no enumerator, which an error_code can carry since it stores
        // a plain int.
        return "unknown recording error";
    }
};

// One event line, [time, code, data], taken apart by Boost.JSON's push parser so that no value
// tree is built and the strings keep their buffers from one line to the next.
class EventHandler : public CastEvent {
public:
    // No limits of the parser's own: the handler refuses a wrong shape with its own reasons.
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    // Starts each line afresh, so nothing stays from the line before or from one that failed
    // halfway. time_s needs no reset: a line can't succeed without setting it.
    bool on_document_begin(boost::system::error_code&) {
        depth_ = 0;
        index_ = 0;
        code.clear();
        data.clear();
        return true;
    }
    bool on_document_end(boost::system::error_code&) { return true; }
    // Only the outermost array may open. One inside it is refused with the reason for its place:
    // [1, ["o"], "a"] gives code_not_string.
    bool on_array_begin(boost::system::error_code& ec) {
        if (depth_ != 0)
            return fail(ec);
        depth_ = 1;
        return true;
    }
    // A fourth element has been refused on arrival, so this catches the short arrays, such as
    // [1.5, "o"] with an n of 2.
    bool on_array_end(std::size_t n, boost::system::error_code& ec) {
        return n == 3 || fail(ec, CastErrc::event_not_array);
    }
    // Refusing the opening brace stops the parse, so the end and key callbacks are not reached;
    // the parser still requires a handler to have them.
    bool on_object_begin(boost::system::error_code& ec) { return fail(ec); }
    bool on_object_end(std::size_t, boost::system::error_code& ec) { return fail(ec); }
    // A string may come in several pieces, so each is appended; index_ moves on only when
    // on_string() brings the last one.
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        std::string* target = string_target();
        if (target == nullptr)
            return fail(ec);
        target->append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t n, boost::system::error_code& ec) {
        if (!on_string_part(s, n, ec))
            return false;
        ++index_;
        return true;
    }
    bool on_key_part(boost::json::string_view, std::size_t, boost::system::error_code& ec) {
        return fail(ec);
    }
    bool on_key(boost::json::string_view, std::size_t, boost::system::error_code& ec) {
        return fail(ec);
    }
    // Accepts a piece of a number exactly where take_time() would accept the whole, so both refuse
    // with the same reason.
    bool on_number_part(boost::json::string_view, boost::system::error_code& ec) {
        return depth_ == 1 && index_ == 0 ? true : fail(ec);
    }
    // The parser reports 3 as an integer and 3.25 as a double; each kind of number ends up as
    // seconds in take_time().
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(static_cast<double>(i), ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(static_cast<double>(u), ec);
    }
    bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
        return take_time(d, ec);
    }
    bool on_bool(bool, boost::system::error_code& ec) { return fail(ec); }
    bool on_null(boost::system::error_code& ec) { return fail(ec); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code& ec) {
        return fail(ec);
    }
    bool on_comment(boost::json::string_view, boost::system::error_code& ec) { return fail(ec); }

private:
    // Element 1 is the code and element 2 the data. Null means a string has no place here, which
    // on_string_part() turns into an error.
    std::string* string_target() noexcept {
        if (depth_ != 1)
            return nullptr;
        return index_ == 1 ? &code : index_ == 2 ? &data : nullptr;
    }
    bool take_time(double seconds, boost::system::error_code& ec) {
        if (depth_ != 1 || index_ != 0)
            return fail(ec);
        time_s = seconds;
        ++index_;
        return true;
    }
    // The error for a value of the wrong kind where the parser stands now.
    bool fail(boost::system::error_code& ec) {
        // Outside the array the whole line has the wrong shape: 1.5 alone gives event_not_array.
        // Inside, index_ picks the reason, so ["1.5", "o", "a"] gives time_not_number.
        if (depth_ != 1)
            return fail(ec, CastErrc::event_not_array);
        switch (index_) {
        case 0:
            return fail(ec, CastErrc::time_not_number);
        case 1:
            return fail(ec, CastErrc::code_not_string);
        case 2:
            return fail(ec, CastErrc::data_not_string);
        default:
            return fail(ec, CastErrc::event_not_array);
        }
    }
    // Returning false makes the parser stop and report the code left in ec.
    static bool fail(boost::system::error_code& ec, CastErrc e) {
        ec = make_error_code(e);
        return false;
    }

    // 0 until the array opens, then 1 for the rest of the line; it goes no deeper because nested
    // values are refused.
    int depth_ = 0;
    // The element expected next, counting from 0; 3 once the event is complete.
    int index_ = 0;
};

// The line has been checked as UTF-8 already, so the parser need not do it again.
boost::json::parse_options event_options() noexcept {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    return options;
}

} // namespace

// Keeps the parser template and its heavy include out of the header.
struct CastEventParser::Impl {
    boost::json::basic_parser<EventHandler> parser{event_options()};
};

CastEventParser::CastEventParser() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
CastEventParser::~CastEventParser() = default;

boost::system::error_code CastEventParser::parse(std::string_view line) {
    auto& parser = impl_->parser;
    // The parser needs this before a new text, also after a failure. The handler survives it, and
    // with it the strings' buffers.
    parser.reset();
    // The data is never longer than its line: one allocation of the right size instead of a
    // string doubling its way through a long event.
    parser.handler().data.reserve(line.size());
    boost::system::error_code ec;
    // The false says that no more text follows, so a line ending inside a value is an error and
    // not a pause. The parser stops after one complete value; leftovers, as in [1, "o", "a"] x,
    // show only in the count it returns.
    const std::size_t used = parser.write_some(false, line.data(), line.size(), ec);
    if (!ec && used != line.size())
        ec = boost::json::error::extra_data;
    return ec;
}

// The handler derives from CastEvent, so nothing is copied. After a failed parse it may hold part
// of a line, so read it only after a success.
const CastEvent& CastEventParser::event() const noexcept {
    return impl_->parser.handler();
}

// Three characters at most keep the value below 1000, so it can't overflow. from_chars stops at
// the first non-digit, hence the check of `end`, which refuses "12a". It accepts a minus sign, and
// "-0" would pass as 0 without the look at the first character. "007" is 7.
std::optional<int> cast_number_of(std::string_view text) noexcept {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int status = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    if (ec != std::errc{} || end != text.data() + text.size() || text.front() == '-' ||
        status > 255)
        return std::nullopt;
    return status;
}

bool is_blank_cast_line(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

ReplayError cast_error_at_line(boost::system::error_code code, const std::string& subject,
                               std::uint64_t line) {
    // The reader's own UTF-8 error reads like the other reasons, the same on every platform.
    if (code == boost::system::errc::illegal_byte_sequence)
        code = CastErrc::not_utf8;
    return ReplayError{code, subject + ": line " + std::to_string(line)};
}

boost::system::result<CastHeader, ReplayError> read_cast_header(LineReader& lines,
                                                                const std::string& subject) {
    auto first = lines.next_line();
    // Stops at an error, at the end of the input or at the first line with something on it.
    while (first && *first && is_blank_cast_line(**first))
        first = lines.next_line();
    // Taken after the loop so that skipped lines count: a bad header below two blank lines is
    // reported at ":3".
    const std::string where = subject + ":" + std::to_string(lines.line_number());
    if (!first) {
        if (first.error() == boost::system::errc::illegal_byte_sequence)
            return ReplayError{CastErrc::not_utf8, where};
        // Other errors concern the file and not one of its lines, so the subject has no number.
        return ReplayError{first.error(), subject};
    }
    if (!*first)
        return ReplayError{CastErrc::header_missing, subject + ":1"};
    auto header = parse_cast_header(**first);
    if (!header)
        return ReplayError{header.error(), where};
    return *header;
}

boost::system::result<OpenCast, ReplayError> open_cast(const std::filesystem::path& path,
                                                       const std::string& subject) {
    auto lines = LineReader::open(path);
    if (!lines)
        return ReplayError{lines.error(), subject};
    auto header = read_cast_header(*lines, subject);
    if (!header)
        return header.error();
    // The reader is moved, not reopened, so it keeps its position just past the header.
    return OpenCast{std::move(*lines), *header};
}

// Error codes tell categories without an id apart by address, so there must be a single object.
const boost::system::error_category& cast_category() noexcept {
    static const CastCategory category;
    return category;
}

boost::system::error_code make_error_code(CastErrc e) noexcept {
    return {static_cast<int>(e), cast_category()};
}

// The first check that fails decides the reason; a header wrong in several fields reports one of
// them.
boost::system::result<CastHeader> parse_cast_header(std::string_view line) {
    boost::system::error_code ec;
    const boost::json::value header = boost::json::parse(line, ec);
    if (ec)
        return ec;
    if (!header.is_object())
        return CastErrc::header_not_object;
    const auto& fields = header.get_object();
    CastHeader out;
    // An integer, as in every header written; 2.0 is refused like "2".
    const boost::json::value* version = fields.if_contains("version");
    const std::int64_t* whole = version == nullptr ? nullptr : version->if_int64();
    // The null test must come first. Only 2 and 3 get past this, so the cast to int below loses
    // nothing.
    if (whole == nullptr || (*whole != 2 && *whole != 3))
        return CastErrc::version_unsupported;
    out.version = static_cast<int>(*whole);
    // A missing limit and a null one both leave idle_time_limit unset.
    if (const boost::json::value* limit = fields.if_contains("idle_time_limit");
        limit != nullptr && !limit->is_null()) {
        const auto seconds = ordwell::number_of(*limit);
        // Written as a negated >= so that a NaN, which compares false with everything, would be
        // refused along with negative numbers.
        if (!seconds || !(*seconds >= 0))
            return CastErrc::idle_time_limit_invalid;
        // A limit of 0 would cut every gap to nothing, which no recording means: it is no limit.
        if (*seconds > 0)
            out.idle_time_limit = wait_of_seconds(*seconds);
    }
    // The key's presence alone decides; its value is not looked at.
    out.pty = fields.contains("pacely_pty");
    // A null is refused here, unlike for idle_time_limit. The patterns are only checked to be
    // strings; whether they compile is not tested.
    if (const boost::json::value* redact = fields.if_contains("pacely_redact")) {
        const auto* patterns = redact->if_array();
        if (patterns == nullptr)
            return CastErrc::redact_invalid;
        for (const auto& pattern : *patterns) {
            if (!pattern.is_string())
                return CastErrc::redact_invalid;
            out.redact.emplace_back(pattern.get_string());
        }
    }
    return out;
}

boost::system::result<CastHeader, ReplayError>
load_cast_header(const std::filesystem::path& file_path) {
    auto recording = open_cast(file_path, ordwell::quoted(ordwell::utf8_from_path(file_path)));
    if (!recording)
        return recording.error();
    // The header owns its strings, so it outlives the reader, which goes away with `recording`.
    return recording->header;
}

} // namespace pacely
