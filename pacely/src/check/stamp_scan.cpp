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

// The value of the 8 digits at `p`; none when one of them isn't a digit. The digits are turned
// into a number 8 at a time, as the 19 of a time stamp would take as many steps one at a time.
std::optional<std::uint64_t> eight_digits(const char* p) noexcept {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, p, sizeof bytes);
    if constexpr (std::endian::native != std::endian::little) {
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) {
            if (!digit(p[i]))
                return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(p[i] - '0');
        }
        return n;
    }
    // Each byte 0x30-0x39: its high nibble 3, and adding 6 doesn't carry into it.
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t threes = 0x3030303030303030;
    if ((bytes & high) != threes || ((bytes + 0x0606060606060606) & high) != threes)
        return std::nullopt;
    bytes -= threes;
    // The first digit is the lowest byte: pairs, then fours, then all eight.
    bytes = (bytes * 10 + (bytes >> 8)) & 0x00FF00FF00FF00FF;
    bytes = (bytes * 100 + (bytes >> 16)) & 0x0000FFFF0000FFFF;
    bytes = (bytes * 10000 + (bytes >> 32)) & 0x00000000FFFFFFFF;
    return bytes;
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
        while (last - p >= 8 && p - first <= 11) {
            const auto eight = eight_digits(p);
            if (!eight)
                break;
            n = n * 100'000'000 + *eight;
            p += 8;
        }
        while (p < last && digit(*p) && p - first < 19)
            n = n * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (p < last && digit(*p)) {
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
