#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/regex.hpp>
#include <boost/system/result.hpp>

#include "stamps/stamp.hpp"
#include "stamps/stamp_forms.hpp"
#include "stamps/stamp_writer.hpp"

namespace pacely {

// What time_from asks for: the auto forms, or the stamps a regex finds read by a format.
struct TimeFrom {
    // ECMAScript as Boost.Regex reads it, with a (?<ts>...) group; empty for the auto forms.
    std::string regex;
    // strftime-like directives (%Y %m %d %e %H %M %S %f %y %b %B %a %A %z %s %T %F %%); every other
    // character stands for itself.
    std::string format;
};

// Reads the stamps of a log's lines, one line after the other, as time_from says.
class StampReader {
public:
    // A regex looks for a stamp only this far into a line, so a very long line costs no more.
    static constexpr std::size_t regex_reach = 4096;
    // The lines of a file the auto forms look through for a first stamp before anything is
    // written.
    static constexpr std::size_t auto_reach_lines = 1000;

    // The auto forms; a year-less stamp's year counts from the year at `now_s`.
    explicit StampReader(std::int64_t now_s = current_unix_s());
    // As `from` says. Fails with regex_invalid, regex_without_ts or format_invalid.
    [[nodiscard]] static boost::system::result<StampReader>
    of(const TimeFrom& from, std::int64_t now_s = current_unix_s());

    // The stamp of `line`, none for a line without one. With the auto forms the first stamp
    // fixes the form (and an epoch stamp its unit) for the lines after it. Fails with
    // format_mismatch when the regex finds a stamp the format doesn't read, and with
    // regex_too_complex when searching the line goes past the regex engine's complexity limit.
    [[nodiscard]] boost::system::result<std::optional<Stamp>> read(std::string_view line);

    // Writes `wall_ns` as `stamp` is written, as StampWriter::write does.
    [[nodiscard]] bool write(const Stamp& stamp, WideNs wall_ns, std::int32_t offset_s,
                             std::string& out) const {
        return writer_.write(stamp, wall_ns, offset_s, out);
    }

    [[nodiscard]] static std::int64_t current_unix_s() noexcept;

    // The regex as time_from gave it; empty for the auto forms.
    [[nodiscard]] const std::string& regex_text() const noexcept { return regex_text_; }

private:
    [[nodiscard]] std::optional<Stamp> read_auto(std::string_view line);
    [[nodiscard]] std::optional<Stamp> read_form(StampForm form, std::string_view line,
                                                 std::size_t at);
    // The wall time of a year-less month, day and time, its year kept going across New Year.
    [[nodiscard]] WideNs yearless_wall_ns(unsigned month, unsigned day, std::int64_t day_ns);

    std::int64_t now_s_;
    std::optional<StampForm> form_;
    std::uint8_t epoch_digits_ = 0;
    // Empty for the auto forms.
    boost::regex regex_;
    std::string regex_text_;
    std::string format_;
    // For year-less stamps: the year in use and the wall time of the stamp before.
    std::optional<std::int64_t> year_;
    WideNs previous_wall_ns_ = 0;
    // The lines of one minute read their date and minute once.
    MinuteCache read_minute_;
    StampWriter writer_;
};

} // namespace pacely
