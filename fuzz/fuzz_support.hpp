#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: the property check and second readings of UTF-8 written apart
// from the code under test, so a fault in one is not mirrored in the other.
namespace fuzz {

// A broken property is a finding like a crash: say which one and stop, so the input is kept.
// The builtins stand in for std::source_location, which clang 14 lacks with libstdc++.
inline void check(bool holds, std::string_view what, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (holds)
        return;
    std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line,
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The parts between the separators, empty ones included.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The table of well-formed UTF-8 byte sequences: each lead byte allows its own range for the
// second byte, and every later byte is 80 to BF.
struct Utf8Row {
    unsigned char lead_lo, lead_hi, second_lo, second_hi;
    std::size_t length;
};
inline constexpr Utf8Row utf8_rows[] = {
    {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// The row of the lead byte at the start of `text` (not empty), or none when it can't lead.
inline const Utf8Row* utf8_row(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    for (const Utf8Row& r : utf8_rows)
        if (lead >= r.lead_lo && lead <= r.lead_hi)
            return &r;
    return nullptr;
}

// How many bytes at the start of `text` follow the table: the lead, the second byte in its row's
// range, then bytes 80 to BF, up to the row's length. 0 for an empty text or a byte that can't
// lead.
inline std::size_t utf8_follows_table(std::string_view text) {
    if (text.empty())
        return 0;
    const Utf8Row* r = utf8_row(text);
    if (r == nullptr)
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t n = 1;
    while (n < r->length && n < text.size()) {
        const bool fits = n == 1 ? byte(1) >= r->second_lo && byte(1) <= r->second_hi
                                 : byte(n) >= 0x80 && byte(n) <= 0xBF;
        if (!fits)
            break;
        ++n;
    }
    return n;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
inline std::size_t well_formed_length(std::string_view text) {
    const std::size_t n = utf8_follows_table(text);
    return n != 0 && n == utf8_row(text)->length ? n : 0;
}

// The bytes one U+FFFD stands for at the start of `text`, which is not empty and does not start
// with a well-formed sequence: the start of a sequence the table allows, or else one byte.
inline std::size_t maximal_subpart(std::string_view text) {
    return std::max<std::size_t>(1, utf8_follows_table(text));
}

inline bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = well_formed_length(text);
        if (n == 0)
            return false;
        text.remove_prefix(n);
    }
    return true;
}

// The code point of a well-formed sequence of `length` bytes.
inline char32_t code_point_of(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead;
    char32_t c = lead & (0xFFU >> (sequence.size() + 1));
    for (std::size_t i = 1; i < sequence.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3FU);
    return c;
}

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    char bytes[4];
    int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int i = n - 1; i > 0; --i) {
        bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    static constexpr unsigned char lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    bytes[0] = static_cast<char>(lead_marks[n] | c);
    out.append(bytes, static_cast<std::size_t>(n));
}

// Hands out the input's bytes from the front; zeros once they run out.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : text_(as_text(data, size)) {}

    std::uint8_t byte() {
        if (text_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(text_.front());
        text_.remove_prefix(1);
        return b;
    }
    std::uint64_t number(int byte_count) {
        std::uint64_t n = 0;
        for (int i = 0; i < byte_count; ++i)
            n = (n << 8) | byte();
        return n;
    }
    [[nodiscard]] std::string_view rest() const { return text_; }

private:
    std::string_view text_;
};

} // namespace fuzz
