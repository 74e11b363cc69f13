/*
 * Converts between calendar dates and day counts from 1970-01-01 with integer arithmetic, and
 * works out floored quotients, month lengths, weekdays and the local UTC offset. The two date
 * conversions undo each other by sharing one shift of 719468 days and years that begin in March.
 * The offset lookup builds on the date-to-days direction and is the one function here that takes a
 * lock.
 */
#include "stamps/civil_time.hpp"

#include <cstdint>
#include <ctime>
#include <mutex>

namespace pacely {

// Eras of 400 years repeat exactly, which keeps the arithmetic free of tables and loops.
std::int64_t days_from_civil(CivilDate date) noexcept {
    // January and February count as months 10 and 11 of the year before, so a leap day falls last.
    // For 1970-01-01, y is 1969, era 4, day_of_year 306 and day_of_era 135080, giving 0.
    const std::int64_t y = date.month <= 2 ? date.year - 1 : date.year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(y - era * 400);
    const unsigned month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
    const unsigned day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing; without that, an era's last day, 146096, would give
    // year 400 instead of 399.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned month_from_march = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const unsigned month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year =
        static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

// Division truncates toward zero, so a negative inexact quotient steps down: -1 by 1000 gives -1.
// This floors only for positive b.
WideNs floor_div(WideNs a, std::int64_t b) noexcept {
    // Most times fit 64 bits, where dividing costs a fraction of the 128-bit division.
    if (a >= INT64_MIN && a <= INT64_MAX) {
        const auto n = static_cast<std::int64_t>(a);
        const std::int64_t q = n / b;
        return (n % b != 0 && n < 0) ? q - 1 : q;
    }
    const WideNs q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A month outside 1 to 12 gives 30.
unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month == 2 && leap)
        return 29;
    return month >= 1 && month <= 12 ? lengths[month - 1] : 30;
}

// Sunday is 0; day -5 leaves -1, which wraps to 6, Saturday.
unsigned weekday_of(std::int64_t days) noexcept {
    // 1970-01-01 was a Thursday.
    const std::int64_t shifted = (days + 4) % 7;
    return static_cast<unsigned>(shifted < 0 ? shifted + 7 : shifted);
}

std::int32_t local_offset_s(std::int64_t unix_s) {
    // localtime shares one buffer among all callers, and both replays may rewrite at once.
    static std::mutex guard;
    const auto t = static_cast<std::time_t>(unix_s);
    const std::lock_guard lock(guard);
    const std::tm* local = std::localtime(&t);
    if (local == nullptr)
        return 0;
    // Reads the local clock as if it were UTC; its lead over unix_s is the offset, 3600 at UTC+1.
    const std::int64_t wall_days =
        days_from_civil(CivilDate{local->tm_year + 1900LL, static_cast<unsigned>(local->tm_mon + 1),
                                  static_cast<unsigned>(local->tm_mday)});
    const std::int64_t wall_s =
        wall_days * s_per_day + local->tm_hour * 3600LL + local->tm_min * 60LL + local->tm_sec;
    return static_cast<std::int32_t>(wall_s - unix_s);
}

} // namespace pacely
