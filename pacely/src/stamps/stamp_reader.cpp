#include "stamps/stamp_reader.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace pacely {
namespace {

constexpr std::int64_t min_year = first_stamp_year;
constexpr std::int64_t max_year = last_stamp_year;
// Where a year-less stamp's day is checked: Feb 29 may be the day, and counts as Mar 1 in a year
// without it.
constexpr std::int64_t leap_year = 2000;
// Half a year: a year-less stamp further than this from the one before crossed New Year.
constexpr std::int64_t new_year_jump_ns = 183 * ns_per_day;

} // namespace

StampReader::StampReader(std::int64_t now_s) : now_s_(now_s) {}

boost::system::result<StampReader> StampReader::of(const TimeFrom& from, std::int64_t now_s) {
    StampReader reader(now_s);
    if (from.regex.empty())
        return reader;
    try {
        // As the redaction reads its patterns: `^` and `$` mark the line's ends only.
        reader.regex_.assign(from.regex, boost::regex::ECMAScript | boost::regex::no_mod_m);
    } catch (const std::runtime_error&) {
        return StampErrc::regex_invalid;
    }
    constexpr std::string_view ts = "ts";
    if (reader.regex_.get_named_subs()->get_id(ts.data(), ts.data() + ts.size()) < 0)
        return StampErrc::regex_without_ts;
    if (unknown_directive(from.format))
        return StampErrc::format_invalid;
    reader.regex_text_ = from.regex;
    reader.format_ = from.format;
    reader.writer_ = StampWriter(from.format);
    reader.form_ = StampForm::Custom;
    return reader;
}

std::int64_t StampReader::current_unix_s() noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

WideNs StampReader::yearless_wall_ns(unsigned month, unsigned day, std::int64_t day_ns) {
    const auto wall_in = [&](std::int64_t year) {
        return wall_of(year, month, day, 0, 0, 0, day_ns, true).value_or(0);
    };
    if (!year_) {
        // A log read now was written up to now, so a date after today is last year's.
        const auto now_days = static_cast<std::int64_t>(floor_div(now_s_, s_per_day));
        std::int64_t year = civil_from_days(now_days).year;
        if (wall_in(year) > WideNs{now_days + 1} * ns_per_day)
            --year;
        year_ = year;
    } else {
        const WideNs wall = wall_in(*year_);
        if (wall < previous_wall_ns_ - new_year_jump_ns && *year_ < max_year)
            ++*year_;
        else if (wall > previous_wall_ns_ + new_year_jump_ns && *year_ > min_year)
            --*year_;
    }
    previous_wall_ns_ = wall_in(*year_);
    return previous_wall_ns_;
}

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

std::optional<Stamp> StampReader::read_auto(std::string_view line) {
    const std::size_t at = after_priority(line);
    if (form_)
        return read_form(*form_, line, at);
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

boost::system::result<std::optional<Stamp>> StampReader::read(std::string_view line) {
    if (regex_.empty())
        return read_auto(line);
    const std::string_view reach = line.substr(0, regex_reach);
    boost::cmatch match;
    try {
        if (!boost::regex_search(reach.data(), reach.data() + reach.size(), match, regex_))
            return std::optional<Stamp>();
    } catch (const std::runtime_error&) {
        // Boost gives up on a search that would take too long instead of spinning for ever.
        return StampErrc::regex_too_complex;
    }
    // Of groups sharing the name, the leftmost that took part in the match.
    const auto& group = match["ts"];
    if (!group.matched)
        return std::optional<Stamp>();
    const std::string_view text(group.first, static_cast<std::size_t>(group.length()));
    Stamp stamp;
    stamp.layout.form = StampForm::Custom;
    stamp.begin = static_cast<std::size_t>(group.first - line.data());
    stamp.size = text.size();
    Fields fields;
    std::size_t end = 0;
    if (!parse_format(text, end, format_, fields, stamp.layout) || end != text.size())
        return StampErrc::format_mismatch;
    stamp.offset_s = fields.offset_s;
    if (fields.epoch_s) {
        stamp.wall_ns = WideNs{*fields.epoch_s} * ns_per_s + fields.fraction_ns +
                        WideNs{stamp.offset_s.value_or(0)} * ns_per_s;
        if (!stamp.offset_s)
            stamp.offset_s = 0;
        return std::optional<Stamp>(stamp);
    }
    if (!fields.year) {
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

} // namespace pacely
