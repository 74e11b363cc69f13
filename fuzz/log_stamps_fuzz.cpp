// The auto stamp readers, over a stamp a second writer makes from drawn fields (snprintf and a
// day count year by year) and over any line. A drawn stamp is read back as the moment its fields
// name, or not at all where that moment doesn't fit; a stamp read from any line lies inside it
// and, written at its own time, gives back its own text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "stamps/civil_time.hpp"
#include "stamps/stamp_reader.hpp"

namespace {

using pacely::Stamp;
using pacely::StampReader;
using pacely::WideNs;

// 2024-06-15T12:00:00Z: the "now" that a year-less stamp's year counts from.
constexpr std::int64_t now_s = 1718452800;
constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_length(std::int64_t y, int m) {
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : lengths[m - 1];
}

// Days from 1970-01-01, counted a year and a month at a time; a day past the month's end counts
// on into the next.
std::int64_t counted_days(std::int64_t y, int m, int d) {
    std::int64_t days = 0;
    for (std::int64_t year = 1970; year < y; ++year)
        days += is_leap(year) ? 366 : 365;
    for (std::int64_t year = y; year < 1970; ++year)
        days -= is_leap(year) ? 366 : 365;
    for (int month = 1; month < m; ++month)
        days += month_length(y, month);
    return days + d - 1;
}

// A date and time of day drawn field by field, the day inside its month.
struct Fields {
    std::int64_t y = 0;
    int m = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    int s = 0;

    // The seconds from 1970-01-01T00:00:00 that the fields name, counted as UTC.
    [[nodiscard]] std::int64_t seconds() const {
        return counted_days(y, m, d) * 86400 + h * 3600 + mi * 60 + s;
    }
};

// A year of four digits, 0 to 9999, every one of which the reader holds.
Fields draw_fields(fuzz::Bytes& bytes) {
    Fields f;
    f.y = static_cast<std::int64_t>(bytes.number(2) % 10000);
    f.m = 1 + bytes.byte() % 12;
    f.d = 1 + bytes.byte() % month_length(f.y, f.m);
    f.h = bytes.byte() % 24;
    f.mi = bytes.byte() % 60;
    f.s = bytes.byte() % 60;
    return f;
}

struct Drawn {
    std::string line;
    std::size_t begin = 0;
    std::size_t size = 0;
    // None where the moment is beyond what the reader holds.
    std::optional<WideNs> instant_ns;
    // Whether the fraction stops at the nanosecond, so that it can be written back as it was.
    bool exact = true;
};

// Digits drawn one byte each, and their value to nine places.
struct Fraction {
    std::string digits;
    std::int64_t ns = 0;
};
Fraction draw_fraction(fuzz::Bytes& bytes, std::size_t count, std::size_t places = 9) {
    Fraction f;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = bytes.byte() % 10;
        f.digits.push_back(static_cast<char>('0' + digit));
        if (i < places)
            f.ns = f.ns * 10 + digit;
    }
    for (std::size_t i = count; i < places; ++i)
        f.ns *= 10;
    return f;
}

std::string two(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

Drawn draw_iso(fuzz::Bytes& bytes) {
    const Fields f = draw_fields(bytes);
    const char separator = " Tt"[bytes.byte() % 3];
    const Fraction fraction = draw_fraction(bytes, bytes.byte() % 13);
    const int zone = bytes.byte() % 6;
    const int oh = bytes.byte() % 24;
    const int om = zone == 5 ? 0 : bytes.byte() % 60;
    const bool west = bytes.byte() % 2 == 1 && (oh != 0 || om != 0);
    char date[32];
    std::snprintf(date, sizeof date, "%04lld-%02d-%02d%c%02d:%02d:%02d",
                  static_cast<long long>(f.y), f.m, f.d, separator, f.h, f.mi, f.s);
    Drawn drawn;
    drawn.line = date;
    if (!fraction.digits.empty())
        drawn.line += (bytes.byte() % 2 == 0 ? "." : ",") + fraction.digits;
    const std::string sign = west ? "-" : "+";
    std::int64_t offset_s = (oh * 3600 + om * 60) * (west ? -1 : 1);
    switch (zone) {
    case 0:
        offset_s = 0;
        break;
    case 1:
        drawn.line += "Z";
        offset_s = 0;
        break;
    case 2:
        drawn.line += "z";
        offset_s = 0;
        break;
    case 3:
        drawn.line += sign + two(oh) + ":" + two(om);
        break;
    case 4:
        drawn.line += sign + two(oh) + two(om);
        break;
    default:
        drawn.line += sign + two(oh);
        break;
    }
    drawn.size = drawn.line.size();
    drawn.exact = fraction.digits.size() <= 9;
    drawn.instant_ns = WideNs{f.seconds() - offset_s} * ns_per_s + fraction.ns;
    drawn.line += " message";
    return drawn;
}

Drawn draw_syslog(fuzz::Bytes& bytes) {
    const int m = 1 + bytes.byte() % 12;
    const int d = 1 + bytes.byte() % month_length(2024, m);
    const int h = bytes.byte() % 24;
    const int mi = bytes.byte() % 60;
    const int s = bytes.byte() % 60;
    const bool priority = bytes.byte() % 2 == 1;
    char text[32];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", months[m - 1], d, h, mi, s);
    Drawn drawn;
    drawn.line = (priority ? "<13>" : "") + std::string(text) + " host app: message";
    drawn.begin = priority ? 4 : 0;
    drawn.size = 15;
    // A date after today is last year's; Feb 29 then counts as Mar 1.
    const std::int64_t in_day = h * 3600 + mi * 60 + s;
    std::int64_t seconds = counted_days(2024, m, d) * 86400 + in_day;
    if (seconds > (now_s / 86400 + 1) * 86400)
        seconds = counted_days(2023, m, d) * 86400 + in_day;
    drawn.instant_ns = seconds * ns_per_s;
    return drawn;
}

Drawn draw_common_log(fuzz::Bytes& bytes) {
    const Fields f = draw_fields(bytes);
    const int oh = bytes.byte() % 24;
    const int om = bytes.byte() % 60;
    const bool west = bytes.byte() % 2 == 1 && (oh != 0 || om != 0);
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%s/%04lld:%02d:%02d:%02d %c%02d%02d", f.d,
                  months[f.m - 1], static_cast<long long>(f.y), f.h, f.mi, f.s, west ? '-' : '+',
                  oh, om);
    Drawn drawn;
    drawn.line = std::string("10.0.0.1 - - [") + text + "] \"GET / HTTP/1.1\" 200 512";
    drawn.begin = 14;
    drawn.size = 26;
    const std::int64_t offset_s = (oh * 3600 + om * 60) * (west ? -1 : 1);
    drawn.instant_ns = WideNs{f.seconds() - offset_s} * ns_per_s;
    return drawn;
}

Drawn draw_epoch(fuzz::Bytes& bytes) {
    constexpr std::size_t counts[] = {10, 13, 16, 19};
    const std::size_t digits = counts[bytes.byte() % 4];
    const std::size_t places = 19 - digits;
    std::string count;
    for (std::size_t i = 0; i < digits; ++i)
        count.push_back(static_cast<char>('0' + bytes.byte() % 10));
    const Fraction fraction = draw_fraction(bytes, bytes.byte() % 13, places);
    Drawn drawn;
    drawn.line = count;
    if (!fraction.digits.empty())
        drawn.line += "." + fraction.digits;
    drawn.size = drawn.line.size();
    drawn.exact = fraction.digits.size() <= places;
    // Nanoseconds are the count's digits and the fraction's first ones, 19 in all, which a wide
    // time holds whatever they are.
    std::string ns_digits = count + fraction.digits.substr(0, places);
    ns_digits.append(19 - ns_digits.size(), '0');
    drawn.instant_ns = static_cast<WideNs>(std::strtoull(ns_digits.c_str(), nullptr, 10));
    drawn.line += " event";
    return drawn;
}

void check_drawn(const Drawn& drawn, std::uint8_t primer) {
    StampReader reader(now_s);
    // A reader remembers the minute of the stamp before: one of the same minute, another second,
    // comes first, so the drawn stamp is read both afresh and from what was remembered.
    if (primer % 2 == 1 && drawn.size >= 19) {
        std::string before = drawn.line;
        before[drawn.begin + 18] = before[drawn.begin + 18] == '0' ? '1' : '0';
        (void)reader.read(before);
    }
    const auto got = reader.read(drawn.line);
    fuzz::check(got.has_value(), "the auto forms never fail");
    if (!drawn.instant_ns) {
        fuzz::check(!*got, "a moment beyond what fits is no stamp");
        return;
    }
    fuzz::check(got->has_value(), "a drawn stamp is read");
    const Stamp& stamp = **got;
    fuzz::check(stamp.begin == drawn.begin && stamp.size == drawn.size, "the stamp's span");
    fuzz::check(stamp.instant_ns() == *drawn.instant_ns, "the moment the fields name");
    if (drawn.exact) {
        // The writer remembers the minute it wrote last, too.
        std::string text;
        // Past 9999-12-31 the write may fail; a stamp's own time never does.
        if (primer / 2 % 2 == 1)
            (void)reader.write(stamp, stamp.wall_ns + ns_per_s * (primer / 4 % 90), 0, text);
        text.clear();
        fuzz::check(reader.write(stamp, stamp.wall_ns, stamp.offset_s.value_or(0), text),
                    "a stamp's own time can be written");
        fuzz::check(text == std::string_view(drawn.line).substr(drawn.begin, drawn.size),
                    "written at its own time, the stamp gives its text back");
    }
}

void check_any_line(std::string_view line) {
    StampReader reader(now_s);
    const auto got = reader.read(line);
    fuzz::check(got.has_value(), "the auto forms never fail");
    if (!*got)
        return;
    const Stamp& stamp = **got;
    fuzz::check(stamp.begin <= line.size() && stamp.size <= line.size() - stamp.begin,
                "the stamp lies inside the line");
    const std::string_view text = line.substr(stamp.begin, stamp.size);
    // What no writer can give back as it was: digits beyond nanoseconds, a leap second, an
    // offset of -00:00 and Feb 29 of a year-less stamp in a year that has none.
    const std::size_t places =
        stamp.layout.form == pacely::StampForm::Epoch ? 19U - stamp.layout.epoch_digits : 9U;
    if (stamp.layout.fraction_digits > places || text.find(":60") != std::string_view::npos ||
        (stamp.offset_s == 0 && text.find("-00", 10) != std::string_view::npos) ||
        text.starts_with("Feb 29"))
        return;
    std::string written;
    fuzz::check(reader.write(stamp, stamp.wall_ns, stamp.offset_s.value_or(0), written),
                "a stamp's own time can be written");
    fuzz::check(written == text, "written at its own time, the stamp gives its text back");
    const auto again = reader.read(line);
    fuzz::check(again && *again && (*again)->wall_ns == stamp.wall_ns &&
                    (*again)->size == stamp.size,
                "read again, from what the reader remembers, the stamp is the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_any_line(fuzz::as_text(data, size));
    fuzz::Bytes bytes(data, size);
    const std::uint8_t form = bytes.byte();
    const std::uint8_t primer = bytes.byte();
    switch (form % 4) {
    case 0:
        check_drawn(draw_iso(bytes), primer);
        break;
    case 1:
        check_drawn(draw_syslog(bytes), primer);
        break;
    case 2:
        check_drawn(draw_common_log(bytes), primer);
        break;
    default:
        check_drawn(draw_epoch(bytes), primer);
        break;
    }
    return 0;
}
