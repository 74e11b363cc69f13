#include "check/stamp_scan.hpp"

#include <charconv>
#include <cstddef>
#include <optional>

namespace pacely {
namespace {

constexpr std::string_view marker = "pacely";

bool id_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '/';
}

bool digit(char c) noexcept {
    return c >= '0' && c <= '9';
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
        Int n = 0;
        if (!ok_)
            return n;
        const char* first = line_.data() + at_;
        const char* last = line_.data() + line_.size();
        const auto r = std::from_chars(first, last, n);
        if (r.ec != std::errc() || (r.ptr != last && (digit(*r.ptr) || *r.ptr == '.'))) {
            ok_ = false;
            return n;
        }
        at_ += static_cast<std::size_t>(r.ptr - first);
        return n;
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
    for (std::size_t at = line.find(marker); at != std::string_view::npos;
         at = line.find(marker, at + 1)) {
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
