#include "stamps/stamp_rewriter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "stamps/civil_time.hpp"

namespace pacely {

std::optional<TimeRewrite> parse_time_rewrite(std::string_view text) {
    if (text == "now")
        return TimeRewrite{};
    if (const auto start = parse_rfc3339(text))
        return TimeRewrite{*start};
    return std::nullopt;
}

std::int64_t system_now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

StampRewriter::StampRewriter(TimeRewrite rewrite, double speed, NowNs now, LocalOffset local)
    : rewrite_(rewrite), speed_(speed), now_(now), local_(local) {}

std::int32_t StampRewriter::local_offset_of(std::int64_t unix_s) {
    return local_offset_s(unix_s);
}

std::int32_t StampRewriter::local_offset_at(std::int64_t unix_s) {
    // Zones change their offset on the hour or half hour, so one reading serves a quarter hour;
    // asking the C library for every line would cost more than the rest of the rewrite.
    const std::int64_t quarter = unix_s / 900;
    if (!local_quarter_ || *local_quarter_ != quarter) {
        local_quarter_ = quarter;
        local_offset_ = local_(unix_s);
    }
    return local_offset_;
}

std::optional<std::string_view> StampRewriter::rewrite(std::string_view line, const Stamp& stamp,
                                                       const StampReader& reader) {
    WideNs instant = 0;
    std::int32_t zone_less_offset = 0;
    if (rewrite_.start) {
        const WideNs stamp_instant = stamp.instant_ns();
        if (!first_instant_ns_)
            first_instant_ns_ = stamp_instant;
        const WideNs since_first = stamp_instant - *first_instant_ns_;
        // Exact at speed 1; otherwise a double keeps well under a microsecond over years. Far
        // past any year a stamp holds, the quotient is held where the wide time can't overflow.
        WideNs scaled = since_first;
        if (speed_ != 1.0) {
            constexpr double far_ns = 1e30;
            const double quotient = std::round(static_cast<double>(since_first) / speed_);
            scaled = static_cast<WideNs>(std::clamp(quotient, -far_ns, far_ns));
        }
        instant = rewrite_.start->instant_ns + scaled;
        zone_less_offset = rewrite_.start->offset_s;
    } else {
        const std::int64_t now = now_();
        instant = now;
        if (!stamp.offset_s)
            zone_less_offset = local_offset_at(now / ns_per_s);
    }
    const std::int32_t offset = stamp.offset_s.value_or(zone_less_offset);
    line_.assign(line.substr(0, stamp.begin));
    if (!reader.write(stamp, instant + WideNs{offset} * ns_per_s, offset, line_))
        return std::nullopt;
    line_.append(line.substr(stamp.begin + stamp.size));
    return std::string_view(line_);
}

std::optional<std::string_view> RewritingSink::rewritten(std::string_view text) {
    const auto stamp = reader_.read(text);
    if (!stamp || !*stamp)
        return text;
    return rewriter_.rewrite(text, **stamp, reader_);
}

boost::system::error_code RewritingSink::write_line(std::string_view prefix,
                                                    std::string_view text) {
    if (!prefix.empty())
        return inner_.write_line(prefix, text);
    const auto line = rewritten(text);
    if (!line)
        return StampErrc::rewrite_out_of_range;
    return inner_.write_line(prefix, *line);
}

boost::system::error_code RewritingSink::write_chunk(std::string_view bytes) {
    const auto chunk = rewritten(bytes);
    if (!chunk)
        return StampErrc::rewrite_out_of_range;
    return inner_.write_chunk(*chunk);
}

} // namespace pacely
