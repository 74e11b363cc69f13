/*
 * Finds the timestamp in a log line and writes other times in the shape that stamp had.
 * StampReader::of sets up either a regex with a format or automatic detection; read then turns a
 * line into a Stamp with its wall time, its offset if known, its place in the line and its layout,
 * and write renders a new time from that layout. The parsing helpers take a text and an index and
 * give an empty optional when the text doesn't fit. A reader keeps state between lines, such as
 * the detected form and the year of year-less stamps, so lines must be read in log order.
 */
#include "stamps/log_stamps.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <ordwell/utf8.hpp>

#include "stamps/civil_time.hpp"

namespace pacely {
namespace {

constexpr std::int64_t min_year = first_stamp_year;
constexpr std::int64_t max_year = last_stamp_year;
constexpr std::int64_t ns_per_day = s_per_day * ns_per_s;
// Where a year-less stamp's day is checked: Feb 29 may be the day, and counts as Mar 1 in a year
// without it.
constexpr std::int64_t leap_year = 2000;
// Half a year: a year-less stamp further than this from the one before crossed New Year.
constexpr std::int64_t new_year_jump_ns = 183 * ns_per_day;

// Indexed from 0 while CivilDate counts months from 1, so readers add 1 to the index found and
// writers subtract 1 from the month. Each abbreviation has three letters, and the parsers step
// over three characters without measuring.
constexpr std::array<std::string_view, 12> month_abbr = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> month_name = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first because weekday_of gives 0 for Sunday and its result is used as the index.
constexpr std::array<std::string_view, 7> day_abbr = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> day_name = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
// The index is the exponent, so powers_of_ten[3] is 1000. Fractions index it with a resolution
// less a digit count, and no resolution in use here is above 9.
constexpr std::int64_t powers_of_ten[] = {1,         10,         100,         1000,
                                          10000,     100000,     1000000,     10000000,
                                          100000000, 1000000000, 10000000000, 100000000000};

class StampCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.stamp"; }
    std::string message(int code) const override {
        switch (static_cast<StampErrc>(code)) {
        case StampErrc::regex_invalid:
            return "the regex is not a valid ECMAScript regular expression";
        case StampErrc::regex_without_ts:
            return "the regex has no (?<ts>...) group";
        case StampErrc::format_invalid:
            return "the format has a % that starts no known directive";
        case StampErrc::format_mismatch:
            return "the timestamp the regex found does not match the format";
        case StampErrc::no_stamp:
            return "no line has a timestamp that time_from reads";
        case StampErrc::regex_too_complex:
            return "the time_from regex is too complex to search this line";
        case StampErrc::rewrite_out_of_range:
            return "the rewritten timestamp falls outside the years 0 to 9999, which its form "
                   "writes in four digits";
        case StampErrc::no_auto_stamp:
            return "no timestamp that time_from auto reads in the first 1000 lines (RFC 3339, "
                   "syslog, epoch or Common Log Format, at the start of a line); give "
                   "time_from.regex and time_from.format for other stamps";
        }
        // Reached by a number that matches no enumerator, since an error code carries a plain int.
        return "unknown stamp error";
    }
};

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Exactly `n` digits at `at`.
std::optional<unsigned> digits_at(std::string_view s, std::size_t at, std::size_t n) noexcept {
    // The first test has to come before the subtraction, which would wrap round for an index past
    // the end. Callers can therefore probe fixed positions of a short line without checking its
    // length themselves.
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
    // substr throws for an index past the end, and in a noexcept function that would end the
    // program.
    if (at > s.size())
        return std::nullopt;
    // The first name that fits wins. That is enough because no name in any of the tables is the
    // beginning of another in the same table. Case matters: "jan" is no month.
    for (unsigned i = 0; i < N; ++i)
        if (s.substr(at).starts_with(names[i]))
            return i;
    return std::nullopt;
}

// A fraction's digits at `at`, its value at `resolution` digits; none without a digit or with
// more digits than a layout keeps.
struct Fraction {
    // The digits as written, which may be more than the resolution; a rewrite gives back this
    // many.
    std::size_t digits = 0;
    std::int64_t value = 0;
};
// Digits past the resolution are counted but dropped from the value, so nothing is rounded. At
// resolution 9, "25" gives 2 digits and 25 * 10^7 = 250000000, while "1234567899" gives 10 digits
// and 123456789.
std::optional<Fraction> fraction_at(std::string_view s, std::size_t at, std::size_t resolution) {
    Fraction f;
    while (at + f.digits < s.size() && is_digit(s[at + f.digits])) {
        if (f.digits < resolution)
            f.value = f.value * 10 + (s[at + f.digits] - '0');
        ++f.digits;
    }
    // The layout keeps the count in 16 bits, and callers narrow it without a check of their own,
    // so the limit has to hold here.
    if (f.digits == 0 || f.digits > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    if (f.digits < resolution)
        f.value *= powers_of_ten[resolution - f.digits];
    return f;
}

// The size is the number of characters the zone takes up in the text, and the style is what
// append_zone needs to write it the same way again.
struct Zone {
    std::size_t size = 0;
    std::int32_t offset_s = 0;
    ZoneStyle style = ZoneStyle::None;
};
// Reads Z, z, "+05", "+0530" or "+05:30". The sign applies to the minutes as well as the hours:
// "-0330" gives -10800 - 1800 = -12600. Characters after the zone are left for the caller to
// judge.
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
    // Starts as an hours-only zone of three characters. It stays so when no two digits follow, and
    // is widened below when minutes are found.
    Zone zone{3, static_cast<std::int32_t>(sign * static_cast<int>(*hours) * 3600),
              ZoneStyle::HoursOnly};
    std::size_t minutes_at = at + 3;
    ZoneStyle style = ZoneStyle::Plain;
    if (char_at(s, minutes_at, ':')) {
        ++minutes_at;
        style = ZoneStyle::Colon;
    }
    const auto minutes = digits_at(s, minutes_at, 2);
    if (minutes && *minutes < 60) {
        // Counts the colon when there is one: 3 + 2 = 5 characters for "+0530", 6 for "+05:30".
        zone.size = minutes_at + 2 - at;
        zone.offset_s += sign * static_cast<std::int32_t>(*minutes) * 60;
        zone.style = style;
    } else if (style == ZoneStyle::Colon || minutes) {
        // "+05:75" or "+0575" is no offset of five hours with text after it.
        return std::nullopt;
    }
    return zone;
}

// The wall time of a date and time of day; none outside the years that fit or for a day past
// the month's end, unless `roll_over` lets it count on into the next month.
std::optional<WideNs> wall_of(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second, std::int64_t fraction_ns,
                              bool roll_over = false) noexcept {
    // Second 60 is let in for leap seconds. It has no value of its own in the sum below: 23:59:60
    // comes out equal to 00:00:00 of the next day.
    if (year < min_year || year > max_year || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    // With roll_over, Feb 30 passes too, so callers that use it check the day against the leap
    // year first. Only Feb 29 then needs rolling.
    if (day > (roll_over ? 31 : days_in_month(year, month)))
        return std::nullopt;
    const std::int64_t days = days_from_civil(CivilDate{year, month, day});
    return WideNs{days} * ns_per_day + (hour * 3600LL + minute * 60LL + second) * ns_per_s +
           fraction_ns;
}

// "1 " after the priority of an RFC 5424 message, or the priority of RFC 3164's, or nothing.
std::size_t after_priority(std::string_view line) noexcept {
    if (!char_at(line, 0, '<'))
        return 0;
    std::size_t i = 1;
    // A priority has one to three digits; with a fourth, the test for '>' below fails.
    while (i < line.size() && i <= 3 && is_digit(line[i]))
        ++i;
    if (i == 1 || !char_at(line, i, '>'))
        return 0;
    ++i;
    // The space is required after the version digit. Without that test the first digit of a stamp
    // that directly follows the priority, as in "<34>2024-...", could be taken for a version.
    if (i + 1 < line.size() && is_digit(line[i]) && line[i + 1] == ' ')
        i += 2;
    return i;
}

using MinuteCache = StampReader::MinuteCache;

// Reads "2024-05-01T12:34:56" with an optional fraction and zone. The first 16 characters, up to
// the minute, are either compared with the cache or parsed and stored there; the seconds and what
// follows are parsed for every line. Passing no cache changes the speed, not the result.
std::optional<Stamp> iso_at(std::string_view s, std::size_t at, MinuteCache* cache = nullptr) {
    // Every line is tried, so the fixed part is checked in place, after one length check.
    if (at > s.size() || s.size() - at < 19)
        return std::nullopt;
    const char* p = s.data() + at;
    // Makes a number of two characters without checking them, so a result counts only once both
    // are known to be digits.
    const auto two = [p](std::size_t i) {
        return static_cast<unsigned>((p[i] - '0') * 10 + (p[i + 1] - '0'));
    };
    WideNs minute_wall_ns = 0;
    // The cached text has passed every check below, including the separator at index 10, so equal
    // bytes need no further test of the date, hour or minute.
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
        // The year is put together from two pairs: "2024" gives 20 * 100 + 24. Seconds are passed
        // as 0 so that the result can serve the whole minute.
        const auto wall = wall_of(two(0) * 100 + two(2), two(5), two(8), two(11), two(14), 0, 0);
        if (!wall)
            return std::nullopt;
        minute_wall_ns = *wall;
        if (cache != nullptr) {
            // Stored before the seconds are looked at. That does no harm, because the entry speaks
            // for the minute alone and the seconds are checked on every call.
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
    if (char_at(s, end, '.') || char_at(s, end, ',')) {
        // A '.' or ',' without a digit after it is not part of the stamp, which then ends at the
        // seconds: in "12:34:56, started" the comma stays in the text.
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
    // Catches what zone_at leaves over, such as the 3 in "+053", and a seventh digit of the time,
    // as in "12:34:567". Either would otherwise give a stamp that ends in the middle of a number.
    if (end < s.size() && is_digit(s[end]))
        return std::nullopt;
    stamp.wall_ns = minute_wall_ns + WideNs{second * ns_per_s + fraction_ns};
    stamp.begin = at;
    stamp.size = end - at;
    return stamp;
}

// A syslog stamp's parts before its year is known.
struct YearlessStamp {
    // Its wall time is not filled in here; read_form does that once yearless_wall_ns has settled
    // the year.
    Stamp stamp;
    unsigned month = 1;
    unsigned day = 1;
    std::int64_t day_ns = 0;
};

// Reads "Jan  5 12:34:56", "Jan 05 12:34:56" and "Jan 5 12:34:56". Which of the three it was goes
// into day_pad, so that a rewrite pads a one-digit day in the same way. The month and day are
// returned separately because the year has to come from the reader's state.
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
        // A two-digit day such as 15 shows no padding, so the space is assumed: moved to the 9th,
        // "Jan 15" becomes "Jan  9".
        found.stamp.layout.day_pad = s[at + 4] == '0' ? '0' : ' ';
        time_at = at + 7;
    } else if (digits_at(s, at + 4, 1) && char_at(s, at + 5, ' ')) {
        found.day = *digits_at(s, at + 4, 1);
        found.stamp.layout.day_pad = '\0';
        // The time starts one character earlier than in the padded forms, since the day takes one
        // column instead of two.
        time_at = at + 6;
    } else {
        return std::nullopt;
    }
    // In the first two branches the character after the day has not been looked at yet.
    if (!char_at(s, time_at - 1, ' '))
        return std::nullopt;
    const auto hour = digits_at(s, time_at, 2);
    const auto minute = digits_at(s, time_at + 3, 2);
    const auto second = digits_at(s, time_at + 6, 2);
    // The optionals must be tested before they are dereferenced, so the order of these conditions
    // matters. The day is checked against a leap year because Feb 29 can't be refused until the
    // year is known.
    if (!hour || !minute || !second || !char_at(s, time_at + 2, ':') ||
        !char_at(s, time_at + 5, ':') || *hour > 23 || *minute > 59 || *second > 60 ||
        found.day < 1 || found.day > days_in_month(leap_year, *month + 1))
        return std::nullopt;
    const std::size_t end = time_at + 8;
    if (end < s.size() && is_digit(s[end]))
        return std::nullopt;
    found.month = *month + 1;
    found.day_ns = (*hour * 3600LL + *minute * 60LL + *second) * ns_per_s;
    found.stamp.layout.form = StampForm::Syslog;
    found.stamp.begin = at;
    found.stamp.size = end - at;
    return found;
}

// Reads "10/Oct/2000:13:55:36 -0700" inside brackets, at fixed distances from the opening one.
// Only the first '[' of the line is tried, and it may stand anywhere, since other fields come
// before the stamp in this format.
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
    // A plain zone takes exactly five characters, which puts the closing bracket at 21 + 5 = 26
    // and makes the size below a constant. "Z" or "-07:00" is refused.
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

// Nanoseconds per unit of an epoch count of `digits` digits, and the digits a fraction of the
// unit holds down to the nanosecond.
struct EpochUnit {
    std::int64_t unit_ns = 0;
    std::size_t resolution = 0;
};
// The length alone decides the unit: 10 digits are seconds, 13 milliseconds, 16 microseconds and
// 19 nanoseconds. In each case the unit and the resolution agree: 10^6 ns per millisecond leaves 6
// fraction digits. Other lengths are no epoch count.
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

// With only_digits at 0 any of the known lengths will do; otherwise just that one. read_auto sets
// it after the first epoch stamp, so a 13-digit number in a log of 10-digit stamps isn't read as a
// time.
std::optional<Stamp> epoch_at(std::string_view s, std::size_t at, std::uint8_t only_digits) {
    std::size_t digits = 0;
    std::uint64_t count = 0;
    // Stops at 20 digits, enough to tell that the number is too long. A twentieth digit may wrap
    // the unsigned count, but epoch_unit then refuses the length and the count is not used; 19
    // digits fit 64 bits.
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
    // A letter or digit directly after the number means it is part of a longer word, as in
    // "1700000000abc". Punctuation and spaces may follow.
    if (end < s.size() && is_alnum(s[end]))
        return std::nullopt;
    // Even 19 digits of nanoseconds, past what 64 bits of them hold, fit a wide time.
    stamp.wall_ns = static_cast<WideNs>(count) * unit->unit_ns + fraction_ns;
    // An epoch count names an instant in UTC, so its wall time is the UTC one and the offset is
    // known to be 0, not missing.
    stamp.offset_s = 0;
    stamp.begin = at;
    stamp.size = end - at;
    return stamp;
}

// The fields a format reads; a year-less format leaves `year` empty.
struct Fields {
    std::optional<std::int64_t> year;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t fraction_ns = 0;
    // Empty when the format has no %z, which is not the same as an offset of 0.
    std::optional<std::int32_t> offset_s;
    // When set, StampReader::read takes the time from it and ignores the date and time-of-day
    // fields, apart from the fraction and the offset.
    std::optional<std::int64_t> epoch_s;
};

// StampReader::of accepts a format on the strength of this list, so it has to agree with the cases
// of parse_format and write_format. A letter added only here would make parse_format fail on every
// stamp and write_format put out a bare '%'.
constexpr std::string_view known_directives = "YmdeHMSfybBhaAzsTF%";

// Walks the format and the text side by side, moving `i` past what each directive takes. On
// failure `i`, the fields and the layout may be partly changed, so the caller must drop them. Text
// left after the format's end is not an error here; read compares `i` with the size. When two
// directives set one field, the later one wins.
bool parse_format(std::string_view s, std::size_t& i, std::string_view format, Fields& fields,
                  StampLayout& layout) {
    for (std::size_t f = 0; f < format.size(); ++f) {
        // A '%' at the very end has no directive letter and is compared as an ordinary character,
        // which also keeps the ++f below within the format.
        if (format[f] != '%' || f + 1 == format.size()) {
            if (!char_at(s, i, format[f]))
                return false;
            ++i;
            continue;
        }
        const char directive = format[++f];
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
            // A space and one digit is the padded form of %e; otherwise two digits are needed, so
            // " 5", "05" and "15" are read but "5" alone is not. The space form doesn't go through
            // the range check of `two`, hence the separate test for 0.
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
            // The weekday must be a known name, but it isn't compared with the date. A rewrite
            // works it out afresh from the new day.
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
            // Eighteen digits stay below 10^18 and so can't overflow 64 signed bits. Further
            // digits are left in the text for the rest of the format to match.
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
            // The short forms are read by the same function on the same index and fields, so their
            // ranges are those of the single directives.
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

// The width is a minimum and does not count the sign: 7 at width 2 gives "07", and 1234 at width 2
// stays "1234". A width of 0 writes the bare number, with 0 still giving one digit.
void append_digits(std::string& out, WideNs value, std::size_t width, char pad = '0') {
    // Built backwards in a buffer and appended once: a rewrite writes a dozen numbers a line.
    std::array<char, 48> buffer;
    char* const end = buffer.data() + buffer.size();
    char* p = end;
    const bool negative = value < 0;
    __extension__ using Magnitude = unsigned __int128;
    auto magnitude =
        negative ? static_cast<Magnitude>(-(value + 1)) + 1 : static_cast<Magnitude>(value);
    // 64-bit division, much the cheaper, for the numbers that fit it.
    while (magnitude > std::numeric_limits<std::uint64_t>::max()) {
        *--p = static_cast<char>('0' + static_cast<unsigned>(magnitude % 10));
        magnitude /= 10;
    }
    auto low = static_cast<std::uint64_t>(magnitude);
    do {
        *--p = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    // Padding stops one place short of the buffer's start, which leaves room for the minus sign.
    // The digits themselves need at most 39 of the 48 places.
    while (static_cast<std::size_t>(end - p) < width && p > buffer.data() + 1)
        *--p = pad;
    if (negative)
        *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
}

// Two digits at `p`.
char* put_two(char* p, unsigned value) noexcept {
    p[0] = static_cast<char>('0' + value / 10 % 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// `value` holds `resolution` digits of a fraction; written with `digits` of them.
void append_fraction(std::string& out, std::int64_t value, std::size_t resolution,
                     std::size_t digits) {
    if (digits <= resolution) {
        // Shortens by dividing, so the rest is cut off and not rounded: 123456789 at resolution 9
        // with 3 digits gives 123. The width then restores leading zeros, turning 5000000 into
        // "005".
        append_digits(out, value / powers_of_ten[resolution - digits], digits);
        return;
    }
    if (resolution > 0)
        append_digits(out, value, resolution);
    // Digits finer than the value can hold are written as zeros, so a stamp with 12 of them keeps
    // its length.
    out.append(digits - resolution, '0');
}

// Writes nothing for a stamp that had no zone, so the time then stands without its offset.
void append_zone(std::string& out, ZoneStyle style, std::int32_t offset_s) {
    if (style == ZoneStyle::None)
        return;
    if (style == ZoneStyle::Z || style == ZoneStyle::LowerZ) {
        if (offset_s == 0) {
            out.push_back(style == ZoneStyle::Z ? 'Z' : 'z');
            return;
        }
        // Z can only mean UTC. With any other offset the zone becomes "+02:00", the numeric form
        // of the same standard, and the stamp grows by five characters.
        style = ZoneStyle::Colon;
    }
    out.push_back(offset_s < 0 ? '-' : '+');
    // The sign is already written, so hours and minutes come from the magnitude: -12600 gives 3
    // and 30, hence "-0330". Dividing the negative number would give negative parts.
    const std::int32_t magnitude = offset_s < 0 ? -offset_s : offset_s;
    append_digits(out, magnitude / 3600, 2);
    if (style == ZoneStyle::Colon)
        out.push_back(':');
    if (style != ZoneStyle::HoursOnly)
        append_digits(out, magnitude / 60 % 60, 2);
}

// A wall time taken apart.
struct WallParts {
    CivilDate date;
    std::int64_t days = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t fraction_ns = 0;
};
WallParts parts_of(WideNs wall_ns) noexcept {
    WallParts p;
    // Rounding down keeps the time of day from going negative before 1970: -1 ns falls on day -1
    // with 86399999999999 ns left, which is 1969-12-31 23:59:59.999999999. Plain division would
    // give day 0 and a negative rest.
    p.days = static_cast<std::int64_t>(floor_div(wall_ns, ns_per_day));
    const auto in_day = static_cast<std::int64_t>(wall_ns - WideNs{p.days} * ns_per_day);
    p.date = civil_from_days(p.days);
    const std::int64_t seconds = in_day / ns_per_s;
    p.hour = static_cast<unsigned>(seconds / 3600);
    p.minute = static_cast<unsigned>(seconds / 60 % 60);
    p.second = static_cast<unsigned>(seconds % 60);
    p.fraction_ns = in_day % ns_per_s;
    return p;
}

// Whether a year fits the four digits a stamp writes it in.
bool writable_year(std::int64_t year) noexcept {
    return year >= min_year && year <= max_year;
}

// False when the format writes a year outside 0 to 9999.
bool write_format(std::string& out, std::string_view format, const StampLayout& layout,
                  WideNs wall_ns, std::int32_t offset_s) {
    const WallParts p = parts_of(wall_ns);
    for (std::size_t f = 0; f < format.size(); ++f) {
        if (format[f] != '%' || f + 1 == format.size()) {
            out.push_back(format[f]);
            continue;
        }
        switch (format[++f]) {
        case 'Y':
        case 'y':
            // One check serves both directives, though %y writes two digits: the years it can
            // write are held to the same range, which also keeps the remainder from going
            // negative.
            if (!writable_year(p.date.year))
                return false;
            append_digits(out, format[f] == 'Y' ? p.date.year : p.date.year % 100,
                          format[f] == 'Y' ? 4 : 2);
            break;
        case 'm':
            append_digits(out, p.date.month, 2);
            break;
        case 'd':
            append_digits(out, p.date.day, 2);
            break;
        case 'e':
            append_digits(out, p.date.day, 2, ' ');
            break;
        case 'H':
            append_digits(out, p.hour, 2);
            break;
        case 'M':
            append_digits(out, p.minute, 2);
            break;
        case 'S':
            append_digits(out, p.second, 2);
            break;
        case 'f':
            // The digit count comes from the stamp that was read, so ".123" is written back with
            // three digits whatever the new time holds.
            append_fraction(out, p.fraction_ns, 9, layout.fraction_digits);
            break;
        case 'b':
        case 'h':
            out.append(month_abbr[p.date.month - 1]);
            break;
        case 'B':
            out.append(month_name[p.date.month - 1]);
            break;
        case 'a':
            out.append(day_abbr[weekday_of(p.days)]);
            break;
        case 'A':
            out.append(day_name[weekday_of(p.days)]);
            break;
        case 'z':
            append_zone(out, layout.zone == ZoneStyle::None ? ZoneStyle::Plain : layout.zone,
                        offset_s);
            break;
        case 's':
            // Epoch seconds count from UTC, so the offset is taken off the wall time first; read
            // adds it on the way in. Rounding down matches parts_of, so that %s and %f describe
            // the same instant before 1970 too.
            append_digits(out, floor_div(wall_ns - WideNs{offset_s} * ns_per_s, ns_per_s), 0);
            break;
        case 'T':
            // The result can be ignored because this format has no year; the one for %F has, and
            // its result is passed on.
            write_format(out, "%H:%M:%S", layout, wall_ns, offset_s);
            break;
        case 'F':
            if (!write_format(out, "%Y-%m-%d", layout, wall_ns, offset_s))
                return false;
            break;
        default:
            // This is how "%%" becomes a single '%'. Other unknown letters don't get this far, as
            // StampReader::of refuses them.
            out.push_back('%');
            break;
        }
    }
    return true;
}

} // namespace

const boost::system::error_category& stamp_category() noexcept {
    // Error codes refer to their category by address, so there has to be a single object that
    // outlives them all. A local static is built on first use, safely even from several threads.
    static const StampCategory category;
    return category;
}

boost::system::error_code make_error_code(StampErrc e) noexcept {
    return {static_cast<int>(e), stamp_category()};
}

// Gives the first bad directive as a view into `format`, which must outlive it, or nothing when
// all are known. "%H:%Q" gives "%Q", and a '%' at the end is given alone.
std::optional<std::string_view> unknown_directive(std::string_view format) noexcept {
    for (std::size_t f = 0; f < format.size(); ++f) {
        if (format[f] != '%')
            continue;
        if (f + 1 == format.size())
            return format.substr(f);
        if (known_directives.find(format[f + 1]) == std::string_view::npos)
            // A character beyond ASCII is named whole.
            return format.substr(f, 1 + ordwell::utf8::decode_one(format.substr(f + 1)).length);
        // Steps over the directive's letter, so the second '%' of "%%d" doesn't start a directive
        // of its own.
        ++f;
    }
    return std::nullopt;
}

std::optional<ZonedTime> parse_rfc3339(std::string_view text) {
    const auto stamp = iso_at(text, 0);
    // The whole text has to be the stamp, and the zone is required, since without one it names no
    // instant.
    if (!stamp || stamp->size != text.size() || !stamp->offset_s)
        return std::nullopt;
    return ZonedTime{stamp->instant_ns(), *stamp->offset_s};
}

StampReader::StampReader(std::int64_t now_s) : now_s_(now_s) {}

// An empty regex chooses automatic detection, and the format is then neither checked nor used.
// Otherwise the errors come in order: a regex that doesn't compile, one without the group, then a
// bad format. A reader that was returned can therefore rely on all three.
boost::system::result<StampReader> StampReader::of(const TimeFrom& from, std::int64_t now_s) {
    StampReader reader(now_s);
    if (from.regex.empty())
        return reader;
    try {
        // As the redaction reads its patterns: `^` and `$` mark the line's ends only.
        reader.regex_.emplace(from.regex, boost::regex::ECMAScript | boost::regex::no_mod_m);
    } catch (const std::runtime_error&) {
        return StampErrc::regex_invalid;
    }
    constexpr std::string_view ts = "ts";
    // get_id gives a negative number for a name the regex doesn't have. Checking it once here
    // spares read from searching lines with a regex that could not yield a stamp.
    if (reader.regex_->get_named_subs()->get_id(ts.data(), ts.data() + ts.size()) < 0)
        return StampErrc::regex_without_ts;
    if (unknown_directive(from.format))
        return StampErrc::format_invalid;
    reader.regex_text_ = from.regex;
    reader.format_ = from.format;
    reader.form_ = StampForm::Custom;
    return reader;
}

std::int64_t StampReader::current_unix_s() noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Picks the year for a stamp without one, from the clock for the first stamp and from the stamp
// before it for the rest. It changes year_ and previous_wall_ns_, so it must be called once per
// stamp, in the order of the lines.
WideNs StampReader::yearless_wall_ns(unsigned month, unsigned day, std::int64_t day_ns) {
    const auto wall_in = [&](std::int64_t year) {
        // The time of day goes in as the fraction, since it is already a sum of nanoseconds.
        // Rolling over lets Feb 29 stand for Mar 1 in a common year.
        return wall_of(year, month, day, 0, 0, 0, day_ns, true).value_or(0);
    };
    if (!year_) {
        // A log read now was written up to now, so a date after today is last year's.
        const auto now_days = static_cast<std::int64_t>(floor_div(now_s_, s_per_day));
        std::int64_t year = civil_from_days(now_days).year;
        // With the clock at 2024-01-02, "Dec 31" in 2024 lies past the start of Jan 3, so the year
        // becomes 2023.
        if (wall_in(year) > WideNs{now_days + 1} * ns_per_day)
            --year;
        year_ = year;
    } else {
        const WideNs wall = wall_in(*year_);
        // After Dec 31 of 2023, "Jan 1" read in 2023 lies 364 days back, more than 183, so the
        // year moves on to 2024. A late "Dec 31" line after that lies 365 days ahead in 2024 and
        // moves it back to 2023. Smaller steps either way keep the year, so lines slightly out of
        // order do no harm.
        if (wall < previous_wall_ns_ - new_year_jump_ns && *year_ < max_year)
            ++*year_;
        else if (wall > previous_wall_ns_ + new_year_jump_ns && *year_ > min_year)
            --*year_;
    }
    // Worked out again because the year may just have changed.
    previous_wall_ns_ = wall_in(*year_);
    return previous_wall_ns_;
}

// Tries a single form. The year state moves only once syslog_at has accepted the text, so a failed
// attempt during detection leaves it alone. The Common Log form finds its own bracket and doesn't
// use `at`.
std::optional<Stamp> StampReader::read_form(StampForm form, std::string_view line, std::size_t at) {
    switch (form) {
    case StampForm::Iso:
        return iso_at(line, at, &read_minute_);
    case StampForm::Syslog:
        if (auto found = syslog_at(line, at)) {
            found->stamp.wall_ns = yearless_wall_ns(found->month, found->day, found->day_ns);
            return found->stamp;
        }
        return std::nullopt;
    case StampForm::CommonLog:
        return common_log_in(line);
    case StampForm::Epoch:
        return epoch_at(line, at, epoch_digits_);
    case StampForm::Custom:
        break;
    }
    return std::nullopt;
}

// The first line that yields a stamp fixes the form for the reader's life. Later lines are tried
// in that form only, and one in another form counts as having no stamp.
std::optional<Stamp> StampReader::read_auto(std::string_view line) {
    const std::size_t at = after_priority(line);
    if (form_)
        return read_form(*form_, line, at);
    // The first three forms must stand right at `at`, while the Common Log form may be found
    // further into the line. Being last, it can't take a bracketed time from a line that starts
    // with a stamp of its own.
    for (const StampForm form :
         {StampForm::Iso, StampForm::Syslog, StampForm::Epoch, StampForm::CommonLog}) {
        if (auto stamp = read_form(form, line, at)) {
            form_ = form;
            if (form == StampForm::Epoch)
                epoch_digits_ = stamp->layout.epoch_digits;
            return stamp;
        }
    }
    return std::nullopt;
}

// Tells two outcomes apart: an empty optional means the line has no stamp, an error that the regex
// failed or that it found text the format doesn't fit. Automatic detection gives no error.
boost::system::result<std::optional<Stamp>> StampReader::read(std::string_view line) {
    if (!regex_)
        return read_auto(line);
    // Limits the search to the start of a long line. A stamp that begins or ends beyond
    // regex_reach isn't found whole.
    const std::string_view reach = line.substr(0, regex_reach);
    boost::cmatch match;
    try {
        if (!boost::regex_search(reach.data(), reach.data() + reach.size(), match, *regex_))
            return std::optional<Stamp>();
    } catch (const std::runtime_error&) {
        // Boost gives up on a search that would take too long instead of spinning for ever.
        return StampErrc::regex_too_complex;
    }
    // Of groups sharing the name, the leftmost that took part in the match.
    const auto& group = match["ts"];
    // The regex can match as a whole while the group took no part, for instance when it is
    // optional or in another alternative.
    if (!group.matched)
        return std::optional<Stamp>();
    const std::string_view text(group.first, static_cast<std::size_t>(group.length()));
    Stamp stamp;
    stamp.layout.form = StampForm::Custom;
    // The match points into the line's own characters, because `reach` begins where the line does,
    // so the difference is an index into the line.
    stamp.begin = static_cast<std::size_t>(group.first - line.data());
    stamp.size = text.size();
    Fields fields;
    std::size_t end = 0;
    // The format has to use up the group's whole text; a rewrite replaces all of it and would lose
    // anything left over.
    if (!parse_format(text, end, format_, fields, stamp.layout) || end != text.size())
        return StampErrc::format_mismatch;
    stamp.offset_s = fields.offset_s;
    if (fields.epoch_s) {
        // The offset is added because wall_ns is local time: 1700000000 with "+0200" is stored as
        // 1700007200 seconds. Without %z the offset counts as 0 and is recorded as such below,
        // since an epoch count is always in UTC.
        stamp.wall_ns = WideNs{*fields.epoch_s} * ns_per_s + fields.fraction_ns +
                        WideNs{stamp.offset_s.value_or(0)} * ns_per_s;
        if (!stamp.offset_s)
            stamp.offset_s = 0;
        return std::optional<Stamp>(stamp);
    }
    if (!fields.year) {
        // %d lets any day up to 31 through, so "Feb 30" has to be stopped here, before the rolling
        // over in yearless_wall_ns would turn it into a day in March.
        if (fields.day > days_in_month(leap_year, fields.month))
            return StampErrc::format_mismatch;
        stamp.wall_ns = yearless_wall_ns(
            fields.month, fields.day,
            (fields.hour * 3600LL + fields.minute * 60LL + fields.second) * ns_per_s +
                fields.fraction_ns);
        return std::optional<Stamp>(stamp);
    }
    const auto wall = wall_of(*fields.year, fields.month, fields.day, fields.hour, fields.minute,
                              fields.second, fields.fraction_ns);
    if (!wall)
        return StampErrc::format_mismatch;
    stamp.wall_ns = *wall;
    return std::optional<Stamp>(stamp);
}

// Appends `wall_ns` in the stamp's layout; of the stamp itself only the layout is used. `wall_ns`
// is local time at `offset_s`, not UTC. When the result is false the year didn't fit, and `out` is
// as long as it was before.
bool StampReader::write(const Stamp& stamp, WideNs wall_ns, std::int32_t offset_s,
                        std::string& out) const {
    const StampLayout& layout = stamp.layout;
    if (layout.form == StampForm::Custom) {
        const std::size_t before = out.size();
        if (write_format(out, format_, layout, wall_ns, offset_s))
            return true;
        out.resize(before);
        return false;
    }
    if (layout.form == StampForm::Epoch) {
        const auto unit = epoch_unit(layout.epoch_digits).value_or(EpochUnit{ns_per_s, 9});
        const WideNs instant = wall_ns - WideNs{offset_s} * ns_per_s;
        // Rounded down, so the rest that goes into the fraction lies between 0 and one unit. For
        // 1700000000.25 s in 10 digits the count is 1700000000 and the rest 250000000 ns, which
        // two fraction digits write as ".25".
        const WideNs count = floor_div(instant, unit.unit_ns);
        // A count past its digits takes more of them, as epoch counts do.
        append_digits(out, count, layout.epoch_digits);
        if (layout.fraction_digits > 0) {
            out.push_back('.');
            append_fraction(out, static_cast<std::int64_t>(instant - count * unit.unit_ns),
                            unit.resolution, layout.fraction_digits);
        }
        return true;
    }
    // The ISO form skips this work and takes the time apart only when its cached minute doesn't
    // fit.
    const WallParts p = layout.form == StampForm::Iso ? WallParts{} : parts_of(wall_ns);
    if (layout.form == StampForm::CommonLog && !writable_year(p.date.year))
        return false;
    const auto time_of_day = [&] {
        char text[8];
        char* at = put_two(text, p.hour);
        *at++ = ':';
        at = put_two(at, p.minute);
        *at++ = ':';
        put_two(at, p.second);
        out.append(text, sizeof text);
    };
    switch (layout.form) {
    case StampForm::Iso: {
        // The date and the minute are written once for all the lines of that minute.
        const WideNs minute = floor_div(wall_ns, 60 * ns_per_s);
        MinuteCache& cache = written_minute_;
        // The separator is part of the cached text, so a 'T' stamp after one with a space needs
        // new text even within the same minute. The offset plays no part, as the text depends on
        // the wall time alone.
        if (!cache.valid || cache.wall_ns != minute ||
            cache.text[10] != layout.date_time_separator) {
            const WallParts parts = parts_of(wall_ns);
            // Tested before the cache or `out` is touched, so a refusal leaves the old entry
            // valid. It also lets the year be cut into two pairs of digits: 2024 into 20 and 24.
            if (!writable_year(parts.date.year))
                return false;
            const auto year = static_cast<unsigned>(parts.date.year);
            char* at = put_two(put_two(cache.text.data(), year / 100), year % 100);
            *at++ = '-';
            at = put_two(at, parts.date.month);
            *at++ = '-';
            at = put_two(at, parts.date.day);
            *at++ = layout.date_time_separator;
            at = put_two(at, parts.hour);
            *at = ':';
            put_two(at + 1, parts.minute);
            // Here the field holds a count of minutes, unlike in the cache that iso_at fills,
            // where it holds nanoseconds. The two caches must not be exchanged.
            cache.wall_ns = minute;
            cache.valid = true;
        }
        const auto in_minute = static_cast<std::int64_t>(wall_ns - minute * 60 * ns_per_s);
        out.append(cache.text.data(), cache.text.size());
        // The seconds, a fraction to the nanosecond and a Z go out in one piece.
        std::array<char, 16> tail{':'};
        put_two(tail.data() + 1, static_cast<unsigned>(in_minute / ns_per_s));
        std::size_t size = 3;
        const std::size_t digits = layout.fraction_digits;
        if (digits > 0 && digits <= 9) {
            tail[size++] = layout.fraction_separator;
            std::int64_t fraction = (in_minute % ns_per_s) / powers_of_ten[9 - digits];
            char* const first = tail.data() + size;
            // Filled from the last digit backwards, exactly `digits` times, so leading zeros come
            // out by themselves: 5 with three digits gives "005".
            for (char* q = first + digits; q != first;) {
                *--q = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            size += digits;
        }
        // With more than nine digits the fraction is appended after the tail, and a Z placed in
        // the tail would end up in front of it.
        const bool z_in_tail = (layout.zone == ZoneStyle::Z || layout.zone == ZoneStyle::LowerZ) &&
                               offset_s == 0 && digits <= 9;
        if (z_in_tail)
            tail[size++] = layout.zone == ZoneStyle::Z ? 'Z' : 'z';
        out.append(tail.data(), size);
        if (digits > 9) {
            out.push_back(layout.fraction_separator);
            append_fraction(out, in_minute % ns_per_s, 9, digits);
        }
        if (!z_in_tail)
            append_zone(out, layout.zone, offset_s);
        break;
    }
    case StampForm::Syslog:
        out.append(month_abbr[p.date.month - 1]);
        out.push_back(' ');
        // Two-digit days need no padding, and '\0' marks a log that writes one-digit days without
        // any. So the 5th becomes "Jan  5", "Jan 05" or "Jan 5", as the stamp had it.
        if (p.date.day < 10 && layout.day_pad != '\0')
            out.push_back(layout.day_pad);
        append_digits(out, p.date.day, 1);
        out.push_back(' ');
        time_of_day();
        break;
    case StampForm::CommonLog:
        append_digits(out, p.date.day, 2);
        out.push_back('/');
        out.append(month_abbr[p.date.month - 1]);
        out.push_back('/');
        append_digits(out, p.date.year, 4);
        out.push_back(':');
        time_of_day();
        out.push_back(' ');
        append_zone(out, ZoneStyle::Plain, offset_s);
        break;
    // Both forms have returned above; the cases are here so that the switch names every form.
    case StampForm::Epoch:
    case StampForm::Custom:
        break;
    }
    return true;
}

} // namespace pacely
