// The quoted form of a path on any bytes: it must read back to the input (each byte that is not
// UTF-8 as U+FFFD) and hold no raw control character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ordwell/quoted.hpp>

#include "fuzz_support.hpp"

namespace {

// The text inside the quotes with its escapes undone; none when the form is broken: a stray
// double quote or backslash, an unknown escape, or a \u{} that is not a lowercase hexadecimal
// number without leading zeros naming a code point.
std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
        return std::nullopt;
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i] == '"')
            return std::nullopt;
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        if (++i == q.size())
            return std::nullopt;
        switch (q[i]) {
        case '\\':
        case '"':
            out += q[i];
            break;
        case '0':
            out += '\0';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'u': {
            const std::size_t close = q.find('}', i);
            if (i + 1 >= q.size() || q[i + 1] != '{' || close == std::string_view::npos)
                return std::nullopt;
            const std::string_view digits = q.substr(i + 2, close - i - 2);
            if (digits.empty() || digits.size() > 6 || (digits.size() > 1 && digits[0] == '0'))
                return std::nullopt;
            char32_t c = 0;
            for (const char d : digits) {
                if (!((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f')))
                    return std::nullopt;
                c = c * 16 + static_cast<char32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
            }
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return std::nullopt;
            // Printable ASCII is never escaped this way.
            if (c >= 0x20 && c < 0x7F)
                return std::nullopt;
            fuzz::append_utf8(out, c);
            i = close;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// The text with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string replaced(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t n = fuzz::well_formed_length(text);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string q = ordwell::quoted(text);
    fuzz::check(fuzz::is_valid_utf8(q), "the quoted form is UTF-8");
    for (std::string_view rest = q; !rest.empty();) {
        const std::size_t n = fuzz::well_formed_length(rest);
        const char32_t c = fuzz::code_point_of(rest.substr(0, n));
        fuzz::check(c >= 0x20 && (c < 0x7F || c > 0x9F),
                    "no raw control character in the quoted form");
        rest.remove_prefix(n);
    }
    const auto back = unquote(q);
    fuzz::check(back.has_value(), "the quoted form is well formed");
    fuzz::check(*back == replaced(text), "the quoted form reads back to the input");
    return 0;
}
