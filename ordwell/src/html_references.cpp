#include "html_references.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ordwell::detail {
namespace {

// Offsets into html_reference_pool; six bytes an entry.
struct HtmlReference {
    std::uint16_t name_offset;
    std::uint16_t text_offset;
    std::uint8_t name_size;
    std::uint8_t text_size;
};

#include "html_references_table.inc"

static_assert(sizeof(HtmlReference) == 6);

std::string_view name_of(const HtmlReference& r) {
    return {html_reference_pool + r.name_offset, r.name_size};
}

std::string_view text_of(const HtmlReference& r) {
    return {html_reference_pool + r.text_offset, r.text_size};
}

constexpr char32_t replacement_character = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What a numeric reference stands for once HTML's fix-ups are applied.
char32_t numeric_code_point(char32_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return replacement_character;
    if (value >= 0x80 && value <= 0x9F)
        return html_c1_replacements[value - 0x80];
    return value;
}

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `rest` starts just after "&#"; gives the bytes used after the '&'. Without a digit nothing
// is a reference.
std::optional<std::size_t> decode_numeric(std::string_view rest, std::string& out) {
    std::size_t i = 0;
    bool hex = false;
    if (i < rest.size() && (rest[i] == 'x' || rest[i] == 'X')) {
        hex = true;
        ++i;
    }
    const std::size_t first_digit = i;
    // Saturating just past the last code point keeps any longer number out of range.
    constexpr char32_t too_large = 0x110000;
    char32_t value = 0;
    for (; i < rest.size(); ++i) {
        const int d = digit_value(rest[i], hex);
        if (d < 0)
            break;
        value = std::min<char32_t>(too_large, value * (hex ? 16 : 10) + static_cast<char32_t>(d));
    }
    if (i == first_digit)
        return std::nullopt;
    if (i < rest.size() && rest[i] == ';')
        ++i;
    append_utf8(out, numeric_code_point(value));
    return 1 + i;
}

// Longest name in the table that `rest` starts with. The entries sharing the first k bytes
// of `rest` form one run of the sorted table; each step narrows that run by one byte, and the
// run's first entry is a match when its name is exactly those k bytes.
const HtmlReference* longest_name_match(std::string_view rest) {
    const HtmlReference* lo = std::begin(html_references);
    const HtmlReference* hi = std::end(html_references);
    const HtmlReference* match = nullptr;
    const std::size_t limit = std::min(rest.size(), html_reference_longest_name);
    for (std::size_t k = 0; k < limit && lo != hi; ++k) {
        const char c = rest[k];
        // Every name in [lo, hi) is longer than k once an exact match has been skipped.
        lo = std::lower_bound(lo, hi, c,
                              [k](const HtmlReference& r, char v) { return name_of(r)[k] < v; });
        hi = std::upper_bound(lo, hi, c,
                              [k](char v, const HtmlReference& r) { return v < name_of(r)[k]; });
        if (lo != hi && lo->name_size == k + 1) {
            match = lo;
            ++lo;
        }
    }
    return match;
}

} // namespace

std::string decode_html_references(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos)
        return std::string(text);

    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    while (amp != std::string_view::npos) {
        out.append(text, done, amp - done);
        const std::string_view rest = text.substr(amp + 1);
        std::size_t consumed = 0;
        if (!rest.empty() && rest[0] == '#') {
            consumed = decode_numeric(rest.substr(1), out).value_or(0);
        } else if (const HtmlReference* r = longest_name_match(rest)) {
            out.append(text_of(*r));
            consumed = r->name_size;
        }
        if (consumed == 0) {
            // Not a reference: the '&' stays, and scanning goes on right after it.
            out += '&';
        }
        done = amp + 1 + consumed;
        amp = text.find('&', done);
    }
    out.append(text, done);
    return out;
}

} // namespace ordwell::detail
