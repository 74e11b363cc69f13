#include <ordwell/quoted.hpp>

#include <cstddef>

#include "unicode_tables.hpp"

namespace ordwell {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The code point at the start of a non-empty `text`; U+FFFD and one byte where the bytes are not
// well-formed UTF-8 (overlong, surrogate, beyond U+10FFFF or cut off).
Decoded decode_one(std::string_view text) noexcept {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07U;
    } else {
        return {U'\uFFFD', 1};
    }
    if (text.size() < length)
        return {U'\uFFFD', 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0U) != 0x80U)
            return {U'\uFFFD', 1};
        c = (c << 6) | (b & 0x3FU);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return {U'\uFFFD', 1};
    return {c, length};
}

void append_hex(std::string& out, char32_t c) {
    constexpr std::string_view digits = "0123456789abcdef";
    char text[8];
    int n = 0;
    do {
        text[n++] = digits[c & 0xFU];
        c >>= 4;
    } while (c != 0);
    while (n > 0)
        out.push_back(text[--n]);
}

} // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const auto [c, length] = decode_one(text);
        switch (c) {
        case U'\0':
            out += "\\0";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'"':
            out += "\\\"";
            break;
        default:
            if (!detail::is_printable(c) || detail::is_combining_mark(c)) {
                out += "\\u{";
                append_hex(out, c);
                out.push_back('}');
            } else if (c == U'\uFFFD' && length == 1) {
                // A byte that is not UTF-8 is shown as the replacement character.
                out += "\xEF\xBF\xBD";
            } else {
                out.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    out.push_back('"');
    return out;
}

std::string shown_name(std::string_view text) {
    std::string q = quoted(text);
    // Every escape is longer than what it stands for, so an unchanged length means none was
    // needed. An empty name is quoted, or it would vanish from the message.
    if (!text.empty() && q.size() == text.size() + 2)
        return std::string(text);
    return q;
}

} // namespace ordwell
