#include "check/stamp_scan.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

namespace pacely {
namespace {

constexpr std::string_view marker = "pacely";

// Where `marker` starts at or after `from`; npos when nowhere. Its last letter is looked for with
// memchr, which is many times faster than a search a character at a time, and is rarer in logs
// than its first.
std::size_t find_marker(std::string_view line, std::size_t from) noexcept {
    constexpr std::size_t before_last = marker.size() - 1;
    std::size_t at = from + before_last;
    while (at < line.size()) {
        const void* found = std::memchr(line.data() + at, marker.back(), line.size() - at);
        if (found == nullptr)
            return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        const char* start = line.data() + at - before_last;
        if (start[0] == 'p' && start[1] == 'a' && start[2] == 'c' && start[3] == 'e' &&
            start[4] == 'l')
            return at - before_last;
        ++at;
    }
    return std::string_view::npos;
}

constexpr bool id_char_test(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '/';
}

// One look-up a character: a producer id is read for every line.
constexpr auto id_chars = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < table.size(); ++c)
        table[c] = id_char_test(static_cast<unsigned char>(c));
    return table;
}();

bool id_char(char c) noexcept {
    return id_chars[static_cast<unsigned char>(c)];
}

bool digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Powers of ten up to 10^8, by which a number so far makes room for the next run of digits.
constexpr auto tens = [] {
    std::array<std::uint64_t, 9> table{};
    std::uint64_t ten = 1;
    for (std::uint64_t& power : table) {
        power = ten;
        ten *= 10;
    }
    return table;
}();

struct DigitRun {
    std::size_t count = 0;
    std::uint64_t value = 0;
};

// The digits at `p`, up to 8 of them and none at or past `last`: how many and their value. The 8
// bytes are looked at together, so the digits take no branch each.
DigitRun digit_run(const char* p, const char* last) noexcept {
    const auto left = static_cast<std::size_t>(last - p);
    if constexpr (std::endian::native != std::endian::little) {
        DigitRun run;
        while (run.count < 8 && run.count < left && digit(p[run.count]))
            run.value = run.value * 10 + static_cast<std::uint64_t>(p[run.count++] - '0');
        return run;
    }
    // Bytes past `last` stay 0, which is no digit.
    std::uint64_t word = 0;
    if (left >= 8)
        std::memcpy(&word, p, sizeof word);
    else
        for (std::size_t i = 0; i < left; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    // A digit's byte is 0 to 9 once its 0x30 is gone; the high bit of each byte of `other` says it
    // was something else, without carries between bytes.
    const std::uint64_t values = word ^ 0x3030303030303030;
    const std::uint64_t other =
        (((values & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | values) & 0x8080808080808080;
    const auto count = static_cast<std::size_t>(other == 0 ? 8 : std::countr_zero(other) / 8);
    if (count == 0)
        return {};
    // The digits moved to the top bytes, zeros below them as leading zeros; the first digit is
    // the lowest byte left: pairs, then fours, then all eight.
    std::uint64_t n = values << (8 * (8 - count));
    n = (n * 10 + (n >> 8)) & 0x00FF00FF00FF00FF;
    n = (n * 100 + (n >> 16)) & 0x0000FFFF0000FFFF;
    n = (n * 10000 + (n >> 32)) & 0x00000000FFFFFFFF;
    return {count, n};
}

bool space(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Reads the parts of a stamp from `at` on, each step failing for good once one fails.
class Cursor {
public:
    Cursor(std::string_view line, std::size_t at) noexcept : line_(line), at_(at) {}

    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] std::size_t at() const noexcept { return at_; }

    void skip_space() noexcept {
        while (at_ < line_.size() && space(line_[at_]))
            ++at_;
    }
    [[nodiscard]] bool peek(char c) const noexcept { return at_ < line_.size() && line_[at_] == c; }
    void expect(char c) noexcept {
        if (ok_ && peek(c))
            ++at_;
        else
            ok_ = false;
    }
    // A quote, escaped (\") when `escaped`.
    void quote(bool escaped) noexcept {
        if (escaped)
            expect('\\');
        expect('"');
    }
    std::string_view id() noexcept {
        const std::size_t from = at_;
        while (at_ < line_.size() && id_char(line_[at_]))
            ++at_;
        if (at_ == from)
            ok_ = false;
        return line_.substr(from, at_ - from);
    }
    template <class Int> Int number() noexcept {
        if (!ok_)
            return 0;
        const char* first = line_.data() + at_;
        const char* last = line_.data() + line_.size();
        // Up to 19 digits can't overflow; a longer number takes the checked way.
        std::uint64_t n = 0;
        const char* p = first;
        for (;;) {
            const DigitRun run = digit_run(p, last);
            n = n * tens[run.count] + run.value;
            p += run.count;
            if (run.count < 8 || p - first > 19)
                break;
        }
        if (p - first > 19) {
            Int checked = 0;
            const auto r = std::from_chars(first, last, checked);
            if (r.ec != std::errc() || (r.ptr != last && digit(*r.ptr)))
                ok_ = false;
            p = r.ptr;
            n = static_cast<std::uint64_t>(checked);
        }
        if (p == first || (p < last && *p == '.') ||
            n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            ok_ = false;
            return 0;
        }
        at_ += static_cast<std::size_t>(p - first);
        return static_cast<Int>(n);
    }

private:
    std::string_view line_;
    std::size_t at_;
    bool ok_ = true;
};

// " pacely=" has been read up to `at`, after its "=".
ScannedLine read_suffix(std::string_view line, std::size_t at) noexcept {
    Cursor c(line, at);
    FoundStamp stamp;
    stamp.producer = c.id();
    c.expect(':');
    stamp.sequence = c.number<std::uint64_t>();
    c.expect(':');
    stamp.time_ns = c.number<std::int64_t>();
    if (!c.ok())
        return {ScanKind::Damaged, {}};
    return {ScanKind::Found, stamp};
}

// The "pacely" key's closing quote has been read up to `at`; what follows must be its object.
ScannedLine read_object(std::string_view line, std::size_t at, bool escaped) noexcept {
    Cursor c(line, at);
    c.skip_space();
    c.expect(':');
    c.skip_space();
    c.expect('{');
    FoundStamp stamp;
    bool have_p = false;
    bool have_s = false;
    bool have_t = false;
    for (bool first = true; c.ok(); first = false) {
        c.skip_space();
        if (c.peek('}') && !first)
            break;
        if (!first) {
            c.expect(',');
            c.skip_space();
        }
        c.quote(escaped);
        const std::string_view key = c.id();
        c.quote(escaped);
        c.skip_space();
        c.expect(':');
        c.skip_space();
        if (key == "p" && !have_p) {
            c.quote(escaped);
            stamp.producer = c.id();
            c.quote(escaped);
            have_p = true;
        } else if (key == "s" && !have_s) {
            stamp.sequence = c.number<std::uint64_t>();
            have_s = true;
        } else if (key == "t" && !have_t) {
            stamp.time_ns = c.number<std::int64_t>();
            have_t = true;
        } else {
            return {ScanKind::Damaged, {}};
        }
    }
    if (!c.ok() || !have_p || !have_s || !have_t)
        return {ScanKind::Damaged, {}};
    return {ScanKind::Found, stamp};
}

} // namespace

ScannedLine scan_line(std::string_view line) noexcept {
    for (std::size_t at = find_marker(line, 0); at != std::string_view::npos;
         at = find_marker(line, at + 1)) {
        const std::size_t after = at + marker.size();
        const char before = at == 0 ? ' ' : line[at - 1];
        if (after < line.size() && line[after] == '=' && !id_char(before))
            return read_suffix(line, after + 1);
        // A key: "pacely" or, inside a JSON string, \"pacely\".
        if (before != '"')
            continue;
        const bool escaped = at >= 2 && line[at - 2] == '\\';
        Cursor c(line, after);
        c.quote(escaped);
        if (!c.ok())
            continue;
        c.skip_space();
        // The same word as a value, not a key.
        if (!c.peek(':'))
            continue;
        return read_object(line, c.at(), escaped);
    }
    return {};
}

} // namespace pacely
