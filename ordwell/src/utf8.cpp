#include <ordwell/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace ordwell::utf8 {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// Whether any of the `words` eight-byte words at `p` has a byte of 0x80 or above.
template <std::size_t words> bool has_high_bit(const unsigned char* p) noexcept {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * i, 8);
        any |= word;
    }
    return (any & high_bits) != 0;
}

struct Scan {
    // Bytes the sequence at the start takes when well-formed, else 0.
    std::size_t length;
    // Bytes from the start that begin a well-formed sequence: the lead and the continuations that
    // fit it; 0 for a byte that can't lead one.
    std::size_t fitting;
};

// The one reading of a sequence that every function here shares. The ranges of the second byte
// exclude overlong forms, surrogates and values above U+10FFFF.
Scan scan(const unsigned char* p, std::size_t n) noexcept {
    const unsigned char b0 = p[0];
    if (b0 < 0x80U)
        return {1, 1};
    unsigned char lo = 0x80U;
    unsigned char hi = 0xBFU;
    std::size_t len = 0;
    if (b0 >= 0xC2U && b0 <= 0xDFU) {
        len = 2;
    } else if (b0 >= 0xE0U && b0 <= 0xEFU) {
        len = 3;
        if (b0 == 0xE0U)
            lo = 0xA0U;
        else if (b0 == 0xEDU)
            hi = 0x9FU;
    } else if (b0 >= 0xF0U && b0 <= 0xF4U) {
        len = 4;
        if (b0 == 0xF0U)
            lo = 0x90U;
        else if (b0 == 0xF4U)
            hi = 0x8FU;
    } else {
        return {0, 0};
    }
    std::size_t fitting = 1;
    if (n > 1 && p[1] >= lo && p[1] <= hi) {
        fitting = 2;
        while (fitting < len && fitting < n && is_continuation(static_cast<char>(p[fitting])))
            ++fitting;
    }
    return {fitting == len ? len : 0, fitting};
}

std::size_t sequence_length(const unsigned char* p, std::size_t n) noexcept {
    return scan(p, n).length;
}

} // namespace

bool is_valid(std::string_view text) noexcept {
    return valid_prefix(text) == text.size();
}

std::size_t valid_prefix(std::string_view text) noexcept {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* p = begin;
    while (p != end) {
        // Most text is ASCII: skip 32, then 8 bytes at a time while no high bit is set.
        while (end - p >= 32 && !has_high_bit<4>(p))
            p += 32;
        while (end - p >= 8 && !has_high_bit<1>(p))
            p += 8;
        while (p != end && *p < 0x80U)
            ++p;
        if (p == end)
            break;
        const std::size_t len = sequence_length(p, static_cast<std::size_t>(end - p));
        if (len == 0)
            break;
        p += len;
    }
    return static_cast<std::size_t>(p - begin);
}

Decoded decode_one(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = sequence_length(p, text.size());
    switch (len) {
    case 1:
        return {p[0], 1};
    case 2:
        return {static_cast<char32_t>(((p[0] & 0x1FU) << 6) | (p[1] & 0x3FU)), 2};
    case 3:
        return {
            static_cast<char32_t>(((p[0] & 0x0FU) << 12) | ((p[1] & 0x3FU) << 6) | (p[2] & 0x3FU)),
            3};
    case 4:
        return {static_cast<char32_t>(((p[0] & 0x07U) << 18) | ((p[1] & 0x3FU) << 12) |
                                      ((p[2] & 0x3FU) << 6) | (p[3] & 0x3FU)),
                4};
    default:
        return {U'\uFFFD', 1};
    }
}

Invalid invalid_prefix(std::string_view bytes) noexcept {
    const Scan s = scan(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (s.fitting == 0)
        return {1, false};
    return {s.fitting, s.fitting == bytes.size()};
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Scan s = scan(begin + i, bytes.size() - i);
        if (s.length != 0) {
            out.append(bytes.substr(i, s.length));
            i += s.length;
        } else {
            // One replacement for the lead and whatever fitting continuation followed it.
            out += "\xEF\xBF\xBD";
            i += s.fitting == 0 ? 1 : s.fitting;
        }
    }
    return out;
}

} // namespace ordwell::utf8
