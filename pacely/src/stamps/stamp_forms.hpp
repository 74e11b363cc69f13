#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stamps/civil_time.hpp"
#include "stamps/stamp.hpp"

// The forms a stamp is read in: each auto form found at a place in a line, and the strftime-like
// format of a regex's stamps. What reading and writing both need is here too.
namespace pacely {

inline constexpr std::int64_t ns_per_day = s_per_day * ns_per_s;

inline constexpr std::array<std::string_view, 12> month_abbr = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 12> month_name = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> day_abbr = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 7> day_name = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::int64_t powers_of_ten[] = {1,         10,         100,         1000,
                                                 10000,     100000,     1000000,     10000000,
                                                 100000000, 1000000000, 10000000000, 100000000000};

// The wall time of a date and time of day; none outside the years 0 to 9999 or for a day past
// the month's end, unless `roll_over` lets it count on into the next month.
[[nodiscard]] std::optional<WideNs> wall_of(std::int64_t year, unsigned month, unsigned day,
                                            unsigned hour, unsigned minute, unsigned second,
                                            std::int64_t fraction_ns,
                                            bool roll_over = false) noexcept;

// Where a stamp may start after a syslog priority: after "<34>", and "1 " after it in RFC 5424;
// 0 without a priority.
[[nodiscard]] std::size_t after_priority(std::string_view line) noexcept;

// An RFC 3339 / ISO 8601 stamp at `at`; `cache` holds the date and minute of the one before.
[[nodiscard]] std::optional<Stamp> iso_at(std::string_view s, std::size_t at,
                                          MinuteCache* cache = nullptr);

// A syslog stamp's parts before its year is known.
struct YearlessStamp {
    Stamp stamp;
    unsigned month = 1;
    unsigned day = 1;
    std::int64_t day_ns = 0;
};
[[nodiscard]] std::optional<YearlessStamp> syslog_at(std::string_view s, std::size_t at);

// The Common Log Format stamp in the first brackets of `s`.
[[nodiscard]] std::optional<Stamp> common_log_in(std::string_view s);

// Nanoseconds per unit of an epoch count of `digits` digits, and the digits a fraction of the
// unit holds down to the nanosecond; none for a count of other digits.
struct EpochUnit {
    std::int64_t unit_ns = 0;
    std::size_t resolution = 0;
};
[[nodiscard]] std::optional<EpochUnit> epoch_unit(std::size_t digits) noexcept;

// An epoch count at `at`, of `only_digits` digits unless that is 0.
[[nodiscard]] std::optional<Stamp> epoch_at(std::string_view s, std::size_t at,
                                            std::uint8_t only_digits);

// The fields a format reads; a year-less format leaves `year` empty.
struct Fields {
    std::optional<std::int64_t> year;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t fraction_ns = 0;
    std::optional<std::int32_t> offset_s;
    std::optional<std::int64_t> epoch_s;
};

// Reads `s` from `i` as `format` says into `fields` and the layout's fraction, zone and epoch
// digits, moving `i` past what it read; false where `s` doesn't match.
[[nodiscard]] bool parse_format(std::string_view s, std::size_t& i, std::string_view format,
                                Fields& fields, StampLayout& layout);

// The first % of `format` that starts no known directive, with the character after it ("%Q",
// or "%" at the end); none when every directive is known.
[[nodiscard]] std::optional<std::string_view> unknown_directive(std::string_view format) noexcept;

// The whole of `text` as an RFC 3339 time with its offset; none for anything else.
[[nodiscard]] std::optional<ZonedTime> parse_rfc3339(std::string_view text);

} // namespace pacely
