/*
 * Reads lines of a script in the second format into timed entries. read_script_line splits a line
 * at its first comma, has parse_script_time read what stands before it, and leaves the message as
 * a view into the line with its escapes untouched. Turning those escapes into bytes is a separate
 * step, decode_message. The functions share no state and report bad input through what they
 * return.
 */
#include "formats/script_reader.hpp"

#include <algorithm>
#include <limits>

#include <ordwell/quoted.hpp>

#include "text/escaped_bytes.hpp"
#include "timing/wait_time.hpp"

namespace pacely {
namespace {

constexpr auto ms_in_ns = static_cast<std::uint64_t>(ns_per_ms);

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<ScriptTime> parse_script_time(std::string_view field) noexcept {
    ScriptTime time;
    if (field.starts_with('+')) {
        time.relative = true;
        field.remove_prefix(1);
    }
    std::uint64_t unit_ms = 1;
    // Tested before the plain 's': "5ms" also ends in 's', and taking only that off would leave
    // "5m", which is not all digits.
    if (field.ends_with("ms")) {
        field.remove_suffix(2);
    } else if (field.ends_with('s')) {
        unit_ms = 1000;
        field.remove_suffix(1);
    } else if (field.ends_with('m')) {
        unit_ms = 60'000;
        field.remove_suffix(1);
    }
    const std::size_t point = field.find('.');
    const std::string_view whole = field.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : field.substr(point + 1);
    const auto all_digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), is_digit);
    };
    // A point needs digits on both sides, so ".5" and "1." are refused, as is a bare "+" or "ms".
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t count = 0;
    for (const char c : whole) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication, which would wrap: count * 10 + digit fits exactly
        // when count is at most (most - digit) / 10.
        if (count > (most - digit) / 10)
            return std::nullopt;
        count = count * 10 + digit;
    }
    if (count > most / unit_ms)
        return std::nullopt;
    time.time.ms = count * unit_ms;
    // The fraction of a unit counts down to the nanosecond; digits past it are dropped. A unit
    // is at most a minute, so the fraction's nanoseconds fit 64 bits.
    std::uint64_t scale = unit_ms * ms_in_ns;
    std::uint64_t fraction_ns = 0;
    for (const char c : fraction) {
        // Each digit is worth a tenth of the one before. For "1.25s" the digits add 200,000,000
        // and 50,000,000 ns, which makes 250 ms on top of the whole second.
        scale /= 10;
        if (scale == 0)
            break;
        fraction_ns += static_cast<std::uint64_t>(c - '0') * scale;
    }
    const WaitTime part{fraction_ns / ms_in_ns, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                                    fraction_ns % ms_in_ns))};
    // The check above covers whole units only; a fraction added to a count near the limit can
    // still go past it.
    if (!add_wait(time.time, part))
        return std::nullopt;
    return time;
}

bool decode_message(std::string_view text, std::string& out) {
    out.clear();
    // Each turn of the loop appends at most one byte, so the result is never longer than the text.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out.push_back(c);
            continue;
        }
        switch (text[i + 1]) {
        case 'n':
            out.push_back('\n');
            ++i;
            break;
        case 'r':
            out.push_back('\r');
            ++i;
            break;
        case 't':
            out.push_back('\t');
            ++i;
            break;
        case 'e':
            out.push_back('\x1b');
            ++i;
            break;
        case '\\':
            out.push_back('\\');
            ++i;
            break;
        case 'c':
            // Only a \c that ends the text counts; elsewhere the backslash is kept and the 'c'
            // follows on the next turn. An escaped backslash before a 'c' is taken as a pair
            // first, so it never gets here. On false, `out` holds everything before the \c.
            if (i + 2 == text.size())
                return false;
            out.push_back(c);
            break;
        case 'x':
            // Both digits must be there: \x41 gives 4 * 16 + 1 = 65, an 'A'. With fewer, the
            // backslash stays and the rest is copied as it is.
            if (i + 3 < text.size() && hex_digit_value(text[i + 2]) >= 0 &&
                hex_digit_value(text[i + 3]) >= 0) {
                out.push_back(static_cast<char>(hex_digit_value(text[i + 2]) * 16 +
                                                hex_digit_value(text[i + 3])));
                i += 3;
                break;
            }
            out.push_back(c);
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return true;
}

ScriptEntry read_script_line(std::string_view line) noexcept {
    ScriptEntry entry;
    if (line.starts_with('#') ||
        std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }))
        return entry;
    const std::size_t comma = line.find(',');
    const auto time =
        comma == std::string_view::npos ? std::nullopt : parse_script_time(line.substr(0, comma));
    if (!time) {
        entry.kind = ScriptEntry::Kind::Malformed;
        return entry;
    }
    entry.kind = ScriptEntry::Kind::Timed;
    entry.time = *time;
    entry.message = line.substr(comma + 1);
    // The prefix goes once: "5,out,hi" is "hi" for Out, and "5,err,out,hi" is "out,hi" for Err.
    // "5,out" lacks the second comma, so it is the message "out" for the default stream, Err.
    if (entry.message.starts_with("out,") || entry.message.starts_with("err,")) {
        entry.stream = entry.message.starts_with('o') ? ScriptStream::Out : ScriptStream::Err;
        entry.message.remove_prefix(4);
    }
    return entry;
}

std::string shown_script_line(std::string_view line) {
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
        // Without the cast, a signed char would make the bytes of non-ASCII text negative, and
        // they would count as control bytes.
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    });
    return control ? ordwell::quoted(line) : std::string(line);
}

} // namespace pacely
