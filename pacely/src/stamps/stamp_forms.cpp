/*
 * Reads timestamps in log text into wall-clock nanoseconds and a layout that records how they were
 * written. Small helpers look for digits, names, fractions and zones at a position and answer one
 * past the end with none or false, so readers can test columns without measuring first. The ISO
 * and Common Log readers get their time through wall_of and keep the offset beside it, not
 * subtracted. A syslog stamp has no year, so its month, day and time go back separately.
 * parse_format fills fields instead of a stamp. Nothing is remembered between calls except in the
 * cache a caller passes to iso_at.
 */
#include "stamps/stamp_forms.hpp"

#include <cstring>
#include <limits>
#include <string>

#include <ordwell/utf8.hpp>

namespace pacely {
namespace {

constexpr std::int64_t min_year = first_stamp_year;
constexpr std::int64_t max_year = last_stamp_year;
// Where a year-less stamp's day is checked: Feb 29 may be the day.
constexpr std::int64_t leap_year = 2000;

// Has to list the same letters as the switch in parse_format: a letter missing here is reported as
// unknown, and one missing there makes every text fail to match.
constexpr std::string_view known_directives = "YmdeHMSfybBhaAzsTF%";

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Exactly `n` digits at `at`.
std::optional<unsigned> digits_at(std::string_view s, std::size_t at, std::size_t n) noexcept {
    // Testing the position first keeps the unsigned subtraction from wrapping round to a huge
    // length.
    if (at > s.size() || s.size() - at < n)
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i]))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return value;
}

bool char_at(std::string_view s, std::size_t at, char c) noexcept {
    return at < s.size() && s[at] == c;
}

// The index of the name of `names` that `s` holds at `at`.
template <std::size_t N>
std::optional<unsigned> name_at(std::string_view s, std::size_t at,
                                const std::array<std::string_view, N>& names) noexcept {
    // substr throws for a position past the end, which would end the program in a noexcept
    // function.
    if (at > s.size())
        return std::nullopt;
    // The match is case-sensitive and looks at a prefix, so what follows the name is left to the
    // caller: "January" matches "Jan" too.
    for (unsigned i = 0; i < N; ++i)
        if (s.substr(at).starts_with(names[i]))
            return i;
    return std::nullopt;
}

// A fraction's digits at `at`, its value at `resolution` digits; none without a digit or with
// more digits than a layout keeps.
struct Fraction {
    std::size_t digits = 0;
    std::int64_t value = 0;
};
// Digits past the resolution are counted but cut off, not rounded, so the caller can step over the
// whole run and keep its width. At resolution 9, "25" gives 250000000 with 2 digits, and
// "1234567899" gives 123456789 with 10.
std::optional<Fraction> fraction_at(std::string_view s, std::size_t at, std::size_t resolution) {
    Fraction f;
    while (at + f.digits < s.size() && is_digit(s[at + f.digits])) {
        if (f.digits < resolution)
            f.value = f.value * 10 + (s[at + f.digits] - '0');
        ++f.digits;
    }
    // The upper limit is what fraction_digits in StampLayout can hold; a longer run would be cut
    // short by the callers' casts.
    if (f.digits == 0 || f.digits > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    // Scales a short run up to the resolution: "25" at 9 is 25 times ten to the seventh.
    if (f.digits < resolution)
        f.value *= powers_of_ten[resolution - f.digits];
    return f;
}

// The size counts the characters read, sign included, so a reader can step past the zone.
struct Zone {
    std::size_t size = 0;
    std::int32_t offset_s = 0;
    ZoneStyle style = ZoneStyle::None;
};
// Tries the longest form after the hours and falls back to hours alone when no minutes follow.
// "-05:30" gives -19800 with size 6, and "+05 x" gives 18000 with size 3.
std::optional<Zone> zone_at(std::string_view s, std::size_t at) noexcept {
    if (char_at(s, at, 'Z'))
        return Zone{1, 0, ZoneStyle::Z};
    if (char_at(s, at, 'z'))
        return Zone{1, 0, ZoneStyle::LowerZ};
    if (!char_at(s, at, '+') && !char_at(s, at, '-'))
        return std::nullopt;
    const int sign = s[at] == '-' ? -1 : 1;
    const auto hours = digits_at(s, at + 1, 2);
    if (!hours || *hours > 23)
        return std::nullopt;
    Zone zone{3, static_cast<std::int32_t>(sign * static_cast<int>(*hours) * 3600),
              ZoneStyle::HoursOnly};
    std::size_t minutes_at = at + 3;
    ZoneStyle style = ZoneStyle::Plain;
    if (char_at(s, minutes_at, ':')) {
        ++minutes_at;
        style = ZoneStyle::Colon;
    }
    // A lone third digit, as in "+053", gives no minutes and leaves the zone at "+05"; iso_at then
    // refuses the stamp for the digit behind it.
    const auto minutes = digits_at(s, minutes_at, 2);
    if (minutes && *minutes < 60) {
        zone.size = minutes_at + 2 - at;
        // The sign applies to the minutes as well, or "-05:30" would come out as four and a half
        // hours west.
        zone.offset_s += sign * static_cast<std::int32_t>(*minutes) * 60;
        zone.style = style;
    } else if (style == ZoneStyle::Colon || minutes) {
        // "+05:75" or "+0575" is no offset of five hours with text after it.
        return std::nullopt;
    }
    return zone;
}

} // namespace

// Year and month are checked before the day, because the length of the month depends on both.
// Second 60 is let through for leap seconds and counts as the start of the next minute: 23:59:60
// adds 86400 seconds to the day.
std::optional<WideNs> wall_of(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second, std::int64_t fraction_ns,
                              bool roll_over) noexcept {
    if (year < min_year || year > max_year || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    // With roll_over a day up to 31 passes in any month; without it the day has to exist in that
    // month and year.
    if (day > (roll_over ? 31 : days_in_month(year, month)))
        return std::nullopt;
    const std::int64_t days = days_from_civil(CivilDate{year, month, day});
    // The days are widened before the multiplication, since 64 bits of nanoseconds reach only
    // about 292 years from 1970.
    return WideNs{days} * ns_per_day + (hour * 3600LL + minute * 60LL + second) * ns_per_s +
           fraction_ns;
}

// Gives the position after a syslog priority of one to three digits, or 0 when the line doesn't
// start with one. "<34>Oct" gives 4.
std::size_t after_priority(std::string_view line) noexcept {
    if (!char_at(line, 0, '<'))
        return 0;
    std::size_t i = 1;
    while (i < line.size() && i <= 3 && is_digit(line[i]))
        ++i;
    if (i == 1 || !char_at(line, i, '>'))
        return 0;
    ++i;
    // One digit and a space after the priority are the version of the newer syslog header, so
    // "<34>1 2024-" gives 6.
    if (i + 1 < line.size() && is_digit(line[i]) && line[i + 1] == ' ')
        i += 2;
    return i;
}

std::optional<Stamp> iso_at(std::string_view s, std::size_t at, MinuteCache* cache) {
    // Every line is tried, so the fixed part is checked in place, after one length check.
    if (at > s.size() || s.size() - at < 19)
        return std::nullopt;
    const char* p = s.data() + at;
    // Reads without any check, so the characters have to be known as digits, and within the 19
    // measured above, before the result is used.
    const auto two = [p](std::size_t i) {
        return static_cast<unsigned>((p[i] - '0') * 10 + (p[i + 1] - '0'));
    };
    WideNs minute_wall_ns = 0;
    // A match needs no further checks, because text enters the cache only after its digits,
    // separators and date have passed. The 16 characters include the separator, so a line with 'T'
    // doesn't match an entry with a space.
    if (cache != nullptr && cache->valid &&
        std::memcmp(p, cache->text.data(), cache->text.size()) == 0) {
        // The lines of one minute share their date and time up to the minute.
        minute_wall_ns = cache->wall_ns;
    } else {
        constexpr std::array<std::size_t, 12> digit_at = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15};
        for (const std::size_t i : digit_at)
            if (!is_digit(p[i]))
                return std::nullopt;
        if (p[4] != '-' || p[7] != '-' || p[13] != ':' ||
            (p[10] != 'T' && p[10] != 't' && p[10] != ' '))
            return std::nullopt;
        // The second is passed as 0 so that the result fits every line of the minute; this line's
        // own second and fraction are added at the end.
        const auto wall = wall_of(two(0) * 100 + two(2), two(5), two(8), two(11), two(14), 0, 0);
        if (!wall)
            return std::nullopt;
        minute_wall_ns = *wall;
        if (cache != nullptr) {
            std::memcpy(cache->text.data(), p, cache->text.size());
            cache->wall_ns = minute_wall_ns;
            cache->valid = true;
        }
    }
    if (p[16] != ':' || !is_digit(p[17]) || !is_digit(p[18]) || two(17) > 60)
        return std::nullopt;
    const char separator = p[10];
    const unsigned second = two(17);
    Stamp stamp;
    stamp.layout.form = StampForm::Iso;
    stamp.layout.date_time_separator = separator;
    std::size_t end = at + 19;
    std::int64_t fraction_ns = 0;
    // A separator without a digit after it belongs to the text, so in "03:04:05, started" the
    // stamp ends before the comma.
    if (char_at(s, end, '.') || char_at(s, end, ',')) {
        if (const auto fraction = fraction_at(s, end + 1, 9)) {
            stamp.layout.fraction_separator = s[end];
            stamp.layout.fraction_digits = static_cast<std::uint16_t>(fraction->digits);
            fraction_ns = fraction->value;
            end += 1 + fraction->digits;
        }
    }
    if (const auto zone = zone_at(s, end)) {
        stamp.offset_s = zone->offset_s;
        stamp.layout.zone = zone->style;
        end += zone->size;
    } else if ((char_at(s, end, '+') || char_at(s, end, '-')) && end + 1 < s.size() &&
               is_digit(s[end + 1])) {
        // An offset out of range ("+25:00") makes the stamp unreadable, not one without a zone.
        return std::nullopt;
    }
    // Catches a digit that directly follows what was read, as in "03:04:051", where the stamp
    // would otherwise end inside a number.
    if (end < s.size() && is_digit(s[end]))
        return std::nullopt;
    stamp.wall_ns = minute_wall_ns + WideNs{second * ns_per_s + fraction_ns};
    stamp.begin = at;
    stamp.size = end - at;
    return stamp;
}

// Accepts the day as "Jan  2", "Jan 02", "Jan 12" or "Jan 2" and notes the padding for writing.
// The time starts at column 7, or at column 6 for a bare single digit, which makes the stamp 15 or
// 14 characters long.
std::optional<YearlessStamp> syslog_at(std::string_view s, std::size_t at) {
    const auto month = name_at(s, at, month_abbr);
    if (!month || !char_at(s, at + 3, ' '))
        return std::nullopt;
    YearlessStamp found;
    std::size_t time_at = 0;
    if (char_at(s, at + 4, ' ') && digits_at(s, at + 5, 1)) {
        found.day = *digits_at(s, at + 5, 1);
        found.stamp.layout.day_pad = ' ';
        time_at = at + 7;
    } else if (const auto two = digits_at(s, at + 4, 2)) {
        found.day = *two;
        // A day of 10 or more doesn't show how smaller days are padded, so it is recorded with a
        // space.
        found.stamp.layout.day_pad = s[at + 4] == '0' ? '0' : ' ';
        time_at = at + 7;
    } else if (digits_at(s, at + 4, 1) && char_at(s, at + 5, ' ')) {
        found.day = *digits_at(s, at + 4, 1);
        found.stamp.layout.day_pad = '\0';
        time_at = at + 6;
    } else {
        return std::nullopt;
    }
    // Needed for the first two branches, which haven't looked at the character between day and
    // time.
    if (!char_at(s, time_at - 1, ' '))
        return std::nullopt;
    const auto hour = digits_at(s, time_at, 2);
    const auto minute = digits_at(s, time_at + 3, 2);
    const auto second = digits_at(s, time_at + 6, 2);
    if (!hour || !minute || !second || !char_at(s, time_at + 2, ':') ||
        !char_at(s, time_at + 5, ':') || *hour > 23 || *minute > 59 || *second > 60 ||
        found.day < 1 || found.day > days_in_month(leap_year, *month + 1))
        return std::nullopt;
    const std::size_t end = time_at + 8;
    if (end < s.size() && is_digit(s[end]))
        return std::nullopt;
    // name_at counts from 0, months from 1.
    found.month = *month + 1;
    found.day_ns = (*hour * 3600LL + *minute * 60LL + *second) * ns_per_s;
    found.stamp.layout.form = StampForm::Syslog;
    found.stamp.begin = at;
    found.stamp.size = end - at;
    return found;
}

// Looks behind the first '[' of the line and nowhere else. The columns are fixed, as in
// "02/Jan/2024:03:04:05 +0000]", so one misplaced separator refuses the line.
std::optional<Stamp> common_log_in(std::string_view s) {
    const std::size_t open = s.find('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t at = open + 1;
    const auto day = digits_at(s, at, 2);
    const auto month = name_at(s, at + 3, month_abbr);
    const auto year = digits_at(s, at + 7, 4);
    const auto hour = digits_at(s, at + 12, 2);
    const auto minute = digits_at(s, at + 15, 2);
    const auto second = digits_at(s, at + 18, 2);
    if (!day || !month || !year || !hour || !minute || !second || !char_at(s, at + 2, '/') ||
        !char_at(s, at + 6, '/') || !char_at(s, at + 11, ':') || !char_at(s, at + 14, ':') ||
        !char_at(s, at + 17, ':') || !char_at(s, at + 20, ' '))
        return std::nullopt;
    const auto zone = zone_at(s, at + 21);
    // The Plain style guarantees a zone of five characters, which puts the closing bracket at
    // column 26 and makes the size 26 without the brackets.
    if (!zone || zone->style != ZoneStyle::Plain || !char_at(s, at + 26, ']'))
        return std::nullopt;
    const auto wall = wall_of(*year, *month + 1, *day, *hour, *minute, *second, 0);
    if (!wall)
        return std::nullopt;
    Stamp stamp;
    stamp.layout.form = StampForm::CommonLog;
    stamp.layout.zone = ZoneStyle::Plain;
    stamp.wall_ns = *wall;
    stamp.offset_s = zone->offset_s;
    stamp.begin = at;
    stamp.size = 26;
    return stamp;
}

// The number of digits alone decides the unit. The second value is how many fraction digits of
// that unit reach down to a nanosecond: 6 for milliseconds, 0 for nanoseconds.
std::optional<EpochUnit> epoch_unit(std::size_t digits) noexcept {
    switch (digits) {
    case 10:
        return EpochUnit{ns_per_s, 9};
    case 13:
        return EpochUnit{1'000'000, 6};
    case 16:
        return EpochUnit{1'000, 3};
    case 19:
        return EpochUnit{1, 0};
    default:
        return std::nullopt;
    }
}

// An only_digits of 0 accepts every known length; another value holds the reader to that one
// length. "1700000000123.5" is read as milliseconds, with 500000 ns for the fraction.
std::optional<Stamp> epoch_at(std::string_view s, std::size_t at, std::uint8_t only_digits) {
    std::size_t digits = 0;
    std::uint64_t count = 0;
    // Stopping at 20 digits rather than 19 tells a longer run from a nanosecond count; 20 has no
    // unit, so a count that may have wrapped is thrown away.
    while (at + digits < s.size() && is_digit(s[at + digits]) && digits < 20) {
        count = count * 10 + static_cast<std::uint64_t>(s[at + digits] - '0');
        ++digits;
    }
    const auto unit = epoch_unit(digits);
    if (!unit || (only_digits != 0 && digits != only_digits))
        return std::nullopt;
    Stamp stamp;
    stamp.layout.form = StampForm::Epoch;
    stamp.layout.epoch_digits = static_cast<std::uint8_t>(digits);
    std::size_t end = at + digits;
    std::int64_t fraction_ns = 0;
    if (char_at(s, end, '.') && end + 1 < s.size() && is_digit(s[end + 1])) {
        const auto fraction = fraction_at(s, end + 1, unit->resolution);
        if (!fraction)
            return std::nullopt;
        stamp.layout.fraction_digits = static_cast<std::uint16_t>(fraction->digits);
        fraction_ns = fraction->value;
        end += 1 + fraction->digits;
    }
    // A letter or digit right behind means the digits are part of something longer, such as a
    // hexadecimal id.
    if (end < s.size() && is_alnum(s[end]))
        return std::nullopt;
    // Even 19 digits of nanoseconds, past what 64 bits of them hold, fit a wide time.
    stamp.wall_ns = static_cast<WideNs>(count) * unit->unit_ns + fraction_ns;
    stamp.offset_s = 0;
    stamp.begin = at;
    stamp.size = end - at;
    return stamp;
}

// Moves i past what it reads. True means the format is used up, not that the text is, so a caller
// who wants a full match has to compare i with the size of s. After false, i, fields and layout
// may hold part of a reading.
bool parse_format(std::string_view s, std::size_t& i, std::string_view format, Fields& fields,
                  StampLayout& layout) {
    for (std::size_t f = 0; f < format.size(); ++f) {
        // A % at the very end has no directive letter and is compared as a plain character.
        if (format[f] != '%' || f + 1 == format.size()) {
            if (!char_at(s, i, format[f]))
                return false;
            ++i;
            continue;
        }
        const char directive = format[++f];
        // Reads exactly two digits and leaves field and i alone when they are missing or out of
        // range.
        const auto two = [&](unsigned low, unsigned high, unsigned& field) {
            const auto v = digits_at(s, i, 2);
            if (!v || *v < low || *v > high)
                return false;
            field = *v;
            i += 2;
            return true;
        };
        switch (directive) {
        case 'Y':
            if (const auto v = digits_at(s, i, 4)) {
                fields.year = *v;
                i += 4;
                break;
            }
            return false;
        case 'y':
            if (const auto v = digits_at(s, i, 2)) {
                // As POSIX reads it: 69 to 99 are 1969 to 1999.
                fields.year = *v < 69 ? 2000 + *v : 1900 + *v;
                i += 2;
                break;
            }
            return false;
        case 'm':
            if (!two(1, 12, fields.month))
                return false;
            break;
        case 'd':
            if (!two(1, 31, fields.day))
                return false;
            break;
        case 'e':
            // Takes a space and one digit, or two digits: " 5" and "05" both give 5. The first way
            // doesn't go through the range check of two, hence the separate test for 0.
            if (char_at(s, i, ' ') && digits_at(s, i + 1, 1)) {
                fields.day = *digits_at(s, i + 1, 1);
                i += 2;
                if (fields.day == 0)
                    return false;
                break;
            }
            if (!two(1, 31, fields.day))
                return false;
            break;
        case 'H':
            if (!two(0, 23, fields.hour))
                return false;
            break;
        case 'M':
            if (!two(0, 59, fields.minute))
                return false;
            break;
        case 'S':
            if (!two(0, 60, fields.second))
                return false;
            break;
        case 'f':
            // Takes the whole run of digits, so a directive that needs digits straight after %f
            // finds none.
            if (const auto fraction = fraction_at(s, i, 9)) {
                layout.fraction_digits = static_cast<std::uint16_t>(fraction->digits);
                fields.fraction_ns = fraction->value;
                i += fraction->digits;
                break;
            }
            return false;
        case 'b':
        case 'h':
            if (const auto v = name_at(s, i, month_abbr)) {
                fields.month = *v + 1;
                i += 3;
                break;
            }
            return false;
        case 'B':
            if (const auto v = name_at(s, i, month_name)) {
                fields.month = *v + 1;
                i += month_name[*v].size();
                break;
            }
            return false;
        case 'a':
            // The weekday is stepped over without being stored, so it isn't compared with the
            // date.
            if (name_at(s, i, day_abbr)) {
                i += 3;
                break;
            }
            return false;
        case 'A':
            if (const auto v = name_at(s, i, day_name)) {
                i += day_name[*v].size();
                break;
            }
            return false;
        case 'z':
            if (const auto zone = zone_at(s, i)) {
                fields.offset_s = zone->offset_s;
                layout.zone = zone->style;
                i += zone->size;
                break;
            }
            return false;
        case 's': {
            std::size_t n = 0;
            std::int64_t v = 0;
            // Eighteen digits are certain to fit in 64 signed bits; digits beyond them stay in the
            // text for the rest of the format to match.
            while (i + n < s.size() && is_digit(s[i + n]) && n < 18)
                v = v * 10 + (s[i + n++] - '0');
            if (n == 0)
                return false;
            fields.epoch_s = v;
            layout.epoch_digits = static_cast<std::uint8_t>(n);
            i += n;
            break;
        }
        case 'T':
            // The nested call shares i, fields and layout, so reading goes on behind the time as
            // if the directives had been written out.
            if (!parse_format(s, i, "%H:%M:%S", fields, layout))
                return false;
            break;
        case 'F':
            if (!parse_format(s, i, "%Y-%m-%d", fields, layout))
                return false;
            break;
        case '%':
            if (!char_at(s, i, '%'))
                return false;
            ++i;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The result is a view into format and lives only as long as that text does.
std::optional<std::string_view> unknown_directive(std::string_view format) noexcept {
    for (std::size_t f = 0; f < format.size(); ++f) {
        if (format[f] != '%')
            continue;
        if (f + 1 == format.size())
            return format.substr(f);
        if (known_directives.find(format[f + 1]) == std::string_view::npos)
            // A character beyond ASCII is named whole.
            return format.substr(f, 1 + ordwell::utf8::decode_one(format.substr(f + 1)).length);
        // Skips the directive's letter, so the second % of "%%Q" isn't taken for the start of
        // "%Q".
        ++f;
    }
    return std::nullopt;
}

// The size test refuses trailing text, and a time without an offset is refused because it names no
// definite moment. "2024-01-02T03:04:05+01:00" gives the instant 02:04:05 UTC and the offset 3600.
std::optional<ZonedTime> parse_rfc3339(std::string_view text) {
    const auto stamp = iso_at(text, 0);
    if (!stamp || stamp->size != text.size() || !stamp->offset_s)
        return std::nullopt;
    return ZonedTime{stamp->instant_ns(), *stamp->offset_s};
}

} // namespace pacely
