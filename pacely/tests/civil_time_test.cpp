/*
 * Checks the conversion between calendar dates and day numbers in both directions against a slow
 * count built from days_in_month, then pins that function and the weekday numbering to fixed
 * dates.
 */
#include "stamps/civil_time.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// Days counted one month at a time from 1970, the slow way the calendar is defined.
std::int64_t counted_days(std::int64_t year, unsigned month, unsigned day) {
    std::int64_t days = 0;
    for (std::int64_t y = 1970; y < year; ++y)
        for (unsigned m = 1; m <= 12; ++m)
            days += days_in_month(y, m);
    for (std::int64_t y = year; y < 1970; ++y)
        for (unsigned m = 1; m <= 12; ++m)
            days -= days_in_month(y, m);
    for (unsigned m = 1; m < month; ++m)
        days += days_in_month(year, m);
    // The day is 1-based, hence the minus one. For 1969-12-31 the loops give -365 for the year and
    // +334 for January to November, and 31 - 1 brings the result to -1.
    return days + day - 1;
}

TEST(CivilTime, DaysAgreeWithCountingAcrossTheYearsStampsHold) {
    // A step of 7 shares no factor with 4, so leap years and common years both come up, and 2000
    // is among those visited.
    for (std::int64_t year = 1678; year <= 2261; year += 7) {
        for (unsigned month = 1; month <= 12; ++month) {
            const unsigned last = days_in_month(year, month);
            for (const unsigned day : {1U, 15U, last}) {
                const std::int64_t days = days_from_civil(CivilDate{year, month, day});
                ASSERT_EQ(days, counted_days(year, month, day))
                    << year << "-" << month << "-" << day;
                const CivilDate back = civil_from_days(days);
                EXPECT_EQ(back.year, year);
                EXPECT_EQ(back.month, month);
                EXPECT_EQ(back.day, day);
            }
        }
    }
}

TEST(CivilTime, KnownDates) {
    EXPECT_EQ(days_from_civil(CivilDate{1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil(CivilDate{2000, 3, 1}), 11017);
    EXPECT_EQ(days_from_civil(CivilDate{1969, 12, 31}), -1);
    EXPECT_EQ(days_in_month(2000, 2), 29U);
    EXPECT_EQ(days_in_month(1900, 2), 28U);
    EXPECT_EQ(days_in_month(2024, 2), 29U);
    EXPECT_EQ(weekday_of(0), 4U);                                      // a Thursday
    EXPECT_EQ(weekday_of(days_from_civil(CivilDate{2024, 1, 2})), 2U); // a Tuesday
    // Day -1 is the Wednesday before the epoch, so days before 1970 must still land in the same
    // Sunday-is-0 numbering.
    EXPECT_EQ(weekday_of(-1), 3U);
}

} // namespace
} // namespace pacely
