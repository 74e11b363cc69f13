#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "stamps/civil_time.hpp"

namespace pacely {

// Why stamps can't be read as time_from asks; the texts are in stamp.cpp.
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

// A moment, in nanoseconds since 1970 UTC, and the offset it was written with.
struct ZonedTime {
    WideNs instant_ns = 0;
    std::int32_t offset_s = 0;
};

// The text of a date and a time to the minute ("2024-01-02T03:04") and its wall time, which the
// lines of one minute read and write once.
struct MinuteCache {
    std::array<char, 16> text{};
    WideNs wall_ns = 0;
    bool valid = false;
};

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::StampErrc> : std::true_type {};
