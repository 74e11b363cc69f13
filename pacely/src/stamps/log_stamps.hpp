#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "stamps/civil_time.hpp"

namespace pacely {

// Why stamps can't be read as time_from asks; the texts are in log_stamps.cpp.
enum class StampErrc {
    regex_invalid = 1,
    regex_without_ts,
    format_invalid,
    format_mismatch,
    no_stamp,
    regex_too_complex,
    no_auto_stamp,
    rewrite_out_of_range,
};

[[nodiscard]] const boost::system::error_category& stamp_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(StampErrc e) noexcept;

// The forms the auto reading tries, in this order, and a regex's own.
enum class StampForm : std::uint8_t { Iso, Syslog, CommonLog, Epoch, Custom };

// How a stamp writes its offset: none, "Z", "z", "+hh:mm", "+hhmm" or "+hh".
enum class ZoneStyle : std::uint8_t { None, Z, LowerZ, Colon, Plain, HoursOnly };

// How a stamp is written, so that another time can be written the same way.
struct StampLayout {
    StampForm form = StampForm::Iso;
    // Between date and time in the Iso form: 'T', 't' or ' '.
    char date_time_separator = 'T';
    // Before the fraction: '.' or ','.
    char fraction_separator = '.';
    // Digits of the fraction of a second (of the unit for epoch stamps); 0 for none.
    std::uint16_t fraction_digits = 0;
    ZoneStyle zone = ZoneStyle::None;
    // The day of a syslog stamp under 10: ' ' or '0' before it, or '\0' for nothing.
    char day_pad = ' ';
    // Digits of an epoch count: 10 seconds, 13 milliseconds, 16 microseconds, 19 nanoseconds.
    std::uint8_t epoch_digits = 10;
};

// Where a line's stamp lies and what it says.
struct Stamp {
    std::size_t begin = 0;
    std::size_t size = 0;
    // The time the stamp shows, in nanoseconds since 1970-01-01 00:00 on its own wall clock.
    WideNs wall_ns = 0;
    // Seconds east of UTC, when the stamp has an offset; epoch stamps are UTC.
    std::optional<std::int32_t> offset_s;
    StampLayout layout;

    // The moment the stamp names; a stamp without an offset counts as UTC.
    [[nodiscard]] WideNs instant_ns() const noexcept {
        return wall_ns - WideNs{offset_s.value_or(0)} * ns_per_s;
    }
};

// What time_from asks for: the auto forms, or the stamps a regex finds read by a format.
struct TimeFrom {
    // ECMAScript as Boost.Regex reads it, with a (?<ts>...) group; empty for the auto forms.
    std::string regex;
    // strftime-like directives (%Y %m %d %e %H %M %S %f %y %b %B %a %A %z %s %T %F %%); every other
    // character stands for itself.
    std::string format;
};

// Reads the stamps of a log's lines, one line after the other, as time_from says.
class StampReader {
public:
    // A regex looks for a stamp only this far into a line, so a very long line costs no more.
    static constexpr std::size_t regex_reach = 4096;
    // The lines of a file the auto forms look through for a first stamp before anything is
    // written.
    static constexpr std::size_t auto_reach_lines = 1000;

    // The auto forms; a year-less stamp's year counts from the year at `now_s`.
    explicit StampReader(std::int64_t now_s = current_unix_s());
    // As `from` says. Fails with regex_invalid, regex_without_ts or format_invalid.
    [[nodiscard]] static boost::system::result<StampReader>
    of(const TimeFrom& from, std::int64_t now_s = current_unix_s());

    // The stamp of `line`, none for a line without one. With the auto forms the first stamp
    // fixes the form (and an epoch stamp its unit) for the lines after it. Fails with
    // format_mismatch when the regex finds a stamp the format doesn't read, and with
    // regex_too_complex when searching the line goes past the regex engine's complexity limit.
    [[nodiscard]] boost::system::result<std::optional<Stamp>> read(std::string_view line);

    // Appends to `out` the time `wall_ns` (on the clock of `offset_s`, which the stamp writes if
    // it has an offset) written as `stamp` is. False, with `out` as it was, when the stamp's form
    // writes a year and the year is outside 0 to 9999.
    [[nodiscard]] bool write(const Stamp& stamp, WideNs wall_ns, std::int32_t offset_s,
                             std::string& out) const;

    [[nodiscard]] static std::int64_t current_unix_s() noexcept;

    // The regex as time_from gave it; empty for the auto forms.
    [[nodiscard]] const std::string& regex_text() const noexcept { return regex_text_; }

    // The text of a date and a time to the minute ("2024-01-02T03:04") and its wall time.
    struct MinuteCache {
        std::array<char, 16> text{};
        WideNs wall_ns = 0;
        bool valid = false;
    };

private:
    [[nodiscard]] std::optional<Stamp> read_auto(std::string_view line);
    [[nodiscard]] std::optional<Stamp> read_form(StampForm form, std::string_view line,
                                                 std::size_t at);
    // The wall time of a year-less month, day and time, its year kept going across New Year.
    [[nodiscard]] WideNs yearless_wall_ns(unsigned month, unsigned day, std::int64_t day_ns);

    std::int64_t now_s_;
    std::optional<StampForm> form_;
    std::uint8_t epoch_digits_ = 0;
    std::optional<boost::regex> regex_;
    std::string regex_text_;
    std::string format_;
    // For year-less stamps: the year in use and the wall time of the stamp before.
    std::optional<std::int64_t> year_;
    WideNs previous_wall_ns_ = 0;
    // The lines of one minute read and write their date and minute once.
    MinuteCache read_minute_;
    mutable MinuteCache written_minute_;
};

// The first % of `format` that starts no known directive, with the character after it ("%Q",
// or "%" at the end); none when every directive is known.
[[nodiscard]] std::optional<std::string_view> unknown_directive(std::string_view format) noexcept;

// The whole of `text` as an RFC 3339 time with its offset: the instant in nanoseconds since
// 1970 UTC and the offset; none for anything else.
struct ZonedTime {
    WideNs instant_ns = 0;
    std::int32_t offset_s = 0;
};
[[nodiscard]] std::optional<ZonedTime> parse_rfc3339(std::string_view text);

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::StampErrc> : std::true_type {};
