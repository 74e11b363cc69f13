#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"
#include "stamps/stamp_reader.hpp"

namespace pacely {

// What time_rewrite asks for: every stamp the time it is written, or the first stamp moved to a
// start and the others kept at their offsets from it.
struct TimeRewrite {
    // None for "now".
    std::optional<ZonedTime> start;
};

// "now", or an RFC 3339 time with its offset; none for anything else.
[[nodiscard]] std::optional<TimeRewrite> parse_time_rewrite(std::string_view text);

// Nanoseconds since 1970 UTC by the system clock.
[[nodiscard]] std::int64_t system_now_ns() noexcept;

// Gives each stamp its new time, written in the stamp's own form, precision and offset; a stamp
// without an offset is written on the local clock for "now", on the start's clock otherwise.
class StampRewriter {
public:
    using NowNs = std::int64_t (*)() noexcept;
    using LocalOffset = std::int32_t (*)(std::int64_t unix_s);

    // `speed` divides the offsets from the first stamp; finite and above 0.
    StampRewriter(TimeRewrite rewrite, double speed, NowNs now = system_now_ns,
                  LocalOffset local = local_offset_of);
    // `line` with `stamp` rewritten as `reader` writes it; the view stays valid until the next
    // call. None when the new time's year is one the stamp's form can't write.
    [[nodiscard]] std::optional<std::string_view> rewrite(std::string_view line, const Stamp& stamp,
                                                          const StampReader& reader);

private:
    static std::int32_t local_offset_of(std::int64_t unix_s);
    [[nodiscard]] std::int32_t local_offset_at(std::int64_t unix_s);

    TimeRewrite rewrite_;
    double speed_;
    NowNs now_;
    LocalOffset local_;
    std::optional<WideNs> first_instant_ns_;
    // The local offset last read, and the quarter hour it was read for.
    std::optional<std::int64_t> local_quarter_;
    std::int32_t local_offset_ = 0;
    std::string line_;
};

// Passes lines and chunks on to another sink with their stamps, if any, rewritten; a line with a
// prefix (a notice of pacely's own) goes on as it is. A write fails with rewrite_out_of_range
// when a stamp's new time is one its form can't write.
class RewritingSink final : public PassingSink {
public:
    RewritingSink(LineSink& inner, StampReader reader, StampRewriter&& rewriter)
        : PassingSink(inner), reader_(std::move(reader)), own_rewriter_(std::move(rewriter)),
          rewriter_(*own_rewriter_) {}
    // Shares `rewriter` with other sinks, so that streams of one timeline count from one first
    // stamp; `rewriter` outlives the sink.
    RewritingSink(LineSink& inner, StampReader reader, StampRewriter& rewriter)
        : PassingSink(inner), reader_(std::move(reader)), rewriter_(rewriter) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;

private:
    // None as StampRewriter::rewrite says.
    [[nodiscard]] std::optional<std::string_view> rewritten(std::string_view text);

    StampReader reader_;
    std::optional<StampRewriter> own_rewriter_;
    StampRewriter& rewriter_;
};

} // namespace pacely
