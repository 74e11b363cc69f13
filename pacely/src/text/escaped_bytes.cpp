/*
 * Turns any bytes into UTF-8 text and back without loss. Escaping walks the input one decoded
 * character at a time, while unescaping checks the whole text first and then works byte by byte.
 */
#include "text/escaped_bytes.hpp"

#include <ordwell/utf8.hpp>

namespace pacely {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

} // namespace

std::string escape_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [c, length] = ordwell::utf8::decode_one(bytes);
        if (c == U'\\') {
            // A backslash has to be doubled, or a literal `\x41` in the input would come back as
            // the letter A.
            out += "\\\\";
        } else if (c == U'\uFFFD' && length == 1) {
            // A real U+FFFD takes three bytes in UTF-8, so a length of 1 marks a byte that didn't
            // decode. Byte 0xff becomes `\xff`.
            const auto byte = static_cast<unsigned char>(bytes.front());
            out += "\\x";
            out.push_back(hex_digits[byte >> 4]);
            out.push_back(hex_digits[byte & 0xFU]);
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::optional<std::string> unescape_bytes(std::string_view text) {
    if (!ordwell::utf8::is_valid(text))
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        // An `\xhh` escape needs three more characters, so the one at `i + 3` must exist.
        if (i + 3 >= text.size())
            return std::nullopt;
        const int high = text[i + 1] == 'x' ? hex_digit_value(text[i + 2]) : -1;
        // A bad `x` or first digit carries through as -1, so one test covers all three characters.
        const int low = high < 0 ? -1 : hex_digit_value(text[i + 3]);
        if (low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
    }
    return out;
}

int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace pacely
