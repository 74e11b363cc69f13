#pragma once

#include <cstdint>

namespace pacely {

// Dates of the proleptic Gregorian calendar, counted in days from 1970-01-01, so that stamps read
// and write the same on every platform whatever its C library offers.
struct CivilDate {
    std::int64_t year = 1970;
    // 1 to 12.
    unsigned month = 1;
    // 1 to the month's length.
    unsigned day = 1;
};

inline constexpr std::int64_t ns_per_s = 1'000'000'000;
inline constexpr std::int64_t s_per_day = 86'400;

// Nanoseconds since 1970-01-01 in 128 bits: 64 bits of them end in 2262, and the years of stamps
// run to 9999.
__extension__ using WideNs = __int128;

// The years a stamp's four digits hold.
inline constexpr std::int64_t first_stamp_year = 0;
inline constexpr std::int64_t last_stamp_year = 9999;

// `a` / `b` rounded towards minus infinity; `b` above 0.
[[nodiscard]] WideNs floor_div(WideNs a, std::int64_t b) noexcept;

// Days from 1970-01-01 to `date`; a day past the month's end counts on into the next month.
[[nodiscard]] std::int64_t days_from_civil(CivilDate date) noexcept;

// The date `days` after 1970-01-01.
[[nodiscard]] CivilDate civil_from_days(std::int64_t days) noexcept;

// 28 to 31.
[[nodiscard]] unsigned days_in_month(std::int64_t year, unsigned month) noexcept;

// 0 for Sunday to 6 for Saturday.
[[nodiscard]] unsigned weekday_of(std::int64_t days) noexcept;

// Seconds east of UTC of the local zone at `unix_s`, as the C library's localtime says; 0 when
// it can't say.
[[nodiscard]] std::int32_t local_offset_s(std::int64_t unix_s);

} // namespace pacely
