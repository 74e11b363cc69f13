#include "stamps/stamp_writer.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "stamps/stamp_forms.hpp"

namespace pacely {
namespace {

constexpr std::int64_t min_year = first_stamp_year;
constexpr std::int64_t max_year = last_stamp_year;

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
        append_digits(out, value / powers_of_ten[resolution - digits], digits);
        return;
    }
    if (resolution > 0)
        append_digits(out, value, resolution);
    out.append(digits - resolution, '0');
}

void append_zone(std::string& out, ZoneStyle style, std::int32_t offset_s) {
    if (style == ZoneStyle::None)
        return;
    if (style == ZoneStyle::Z || style == ZoneStyle::LowerZ) {
        if (offset_s == 0) {
            out.push_back(style == ZoneStyle::Z ? 'Z' : 'z');
            return;
        }
        style = ZoneStyle::Colon;
    }
    out.push_back(offset_s < 0 ? '-' : '+');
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
            append_digits(out, floor_div(wall_ns - WideNs{offset_s} * ns_per_s, ns_per_s), 0);
            break;
        case 'T':
            write_format(out, "%H:%M:%S", layout, wall_ns, offset_s);
            break;
        case 'F':
            if (!write_format(out, "%Y-%m-%d", layout, wall_ns, offset_s))
                return false;
            break;
        default:
            out.push_back('%');
            break;
        }
    }
    return true;
}

} // namespace

bool StampWriter::write(const Stamp& stamp, WideNs wall_ns, std::int32_t offset_s,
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
        if (!cache.valid || cache.wall_ns != minute ||
            cache.text[10] != layout.date_time_separator) {
            const WallParts parts = parts_of(wall_ns);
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
            for (char* q = first + digits; q != first;) {
                *--q = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            size += digits;
        }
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
    case StampForm::Epoch:
    case StampForm::Custom:
        break;
    }
    return true;
}

} // namespace pacely
