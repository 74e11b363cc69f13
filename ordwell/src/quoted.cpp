#include <ordwell/quoted.hpp>

#include <ordwell/utf8.hpp>

#include "unicode_tables.hpp"

namespace ordwell {
namespace {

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

std::string quoted_as(std::string_view text, bool bytes) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    while (!text.empty()) {
        const auto [c, length] = utf8::decode_one(text);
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
            } else if (c == U'\uFFFD' && length == 1 && bytes) {
                // Such a byte is 0x80 or above: always two digits.
                out += "\\x";
                append_hex(out, static_cast<unsigned char>(text.front()));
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

} // namespace

std::string quoted(std::string_view text) {
    return quoted_as(text, false);
}

std::string quoted_bytes(std::string_view text) {
    return quoted_as(text, true);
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
