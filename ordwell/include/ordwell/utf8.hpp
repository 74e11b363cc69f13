#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the Unicode standard defines it, read by one set of rules wherever text is checked,
// decoded or repaired.
namespace ordwell::utf8 {

// True when `text` is well-formed UTF-8: no overlong forms, surrogates, values above U+10FFFF or
// cut-off sequences.
[[nodiscard]] bool is_valid(std::string_view text) noexcept;

// The length of the longest start of `text` that is well-formed UTF-8: text.size() when all of it
// is, else the offset of the first sequence that is malformed or cut off.
[[nodiscard]] std::size_t valid_prefix(std::string_view text) noexcept;

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Whether `byte` can only continue a sequence, never start one (10xxxxxx): where a cut inside a
// character lies.
[[nodiscard]] constexpr bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// The code point at the start of `text` (which must not be empty) and its length in bytes;
// U+FFFD and a length of 1 when the bytes there are not well-formed.
[[nodiscard]] Decoded decode_one(std::string_view text) noexcept;

struct Invalid {
    // Bytes in the maximal invalid subsequence at the front, at least 1.
    std::size_t length;
    // The bytes run out before the sequence could be told well-formed or not.
    bool cut_off;
};

// The front of `bytes`, which must not be empty nor start with a well-formed sequence: how much of
// it one replacement stands for, and whether more bytes could still complete it.
[[nodiscard]] Invalid invalid_prefix(std::string_view bytes) noexcept;

// `bytes` with every maximal invalid UTF-8 subsequence (a byte that can't start a sequence, or a
// start cut off by the end or by a wrong byte) replaced by one U+FFFD; valid UTF-8 comes back
// unchanged.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

} // namespace ordwell::utf8
