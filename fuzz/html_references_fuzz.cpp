// The HTML character-reference decoder on any text. Valid UTF-8 must come out valid, a text
// without '&' unchanged, and a numeric or named reference ended by ';' must decode to what HTML
// says while the text after it decodes as it would alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "html_references.hpp"

namespace {

using ordwell::detail::decode_html_references;

// HTML maps these numeric references to Windows-1252's characters; 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D have none there and stay as they are.
constexpr char32_t c1_as_windows_1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t numeric_reference(std::uint64_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F)
        return c1_as_windows_1252[value - 0x80];
    return static_cast<char32_t>(value);
}

std::string utf8(char32_t c) {
    std::string out;
    fuzz::append_utf8(out, c);
    return out;
}

std::string hex(std::uint64_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[n % 16]);
        n /= 16;
    } while (n != 0);
    return text;
}

struct Named {
    std::string_view name;
    std::string_view text;
};
constexpr Named named[] = {{"amp", "&"},       {"lt", "<"},
                           {"quot", "\""},     {"eacute", "\u00E9"},
                           {"nbsp", "\u00A0"}, {"NotNestedGreaterGreater", "\u2AA2\u0338"},
                           {"fjlig", "fj"},    {"notin", "\u2209"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string out = decode_html_references(text);
    if (text.find('&') == std::string_view::npos)
        fuzz::check(out == text, "a text without '&' comes back unchanged");
    if (fuzz::is_valid_utf8(text))
        fuzz::check(fuzz::is_valid_utf8(out), "UTF-8 in, UTF-8 out");

    // A reference built from the first bytes, then the rest of the input as text.
    fuzz::Bytes bytes(data, size);
    const std::uint8_t form = bytes.byte();
    const std::uint64_t value = bytes.number(form & 0x80 ? 5 : 3);
    const std::string_view tail = bytes.rest();
    std::string reference;
    std::string want;
    switch (form % 4) {
    case 0:
        reference = "&#" + std::to_string(value) + ";";
        want = utf8(numeric_reference(value));
        break;
    case 1:
    case 2:
        reference = (form % 4 == 1 ? "&#x" : "&#X") + hex(value, (form & 0x40) != 0) + ";";
        want = utf8(numeric_reference(value));
        break;
    default: {
        const Named& n = named[value % std::size(named)];
        reference = "&" + std::string(n.name) + ";";
        want = n.text;
    }
    }
    // Leading zeros don't change a number.
    if (form % 4 != 3 && (form & 0x20) != 0)
        reference.insert(reference.find_first_of("0123456789abcdefABCDEF", 2), "000");
    fuzz::check(decode_html_references(reference + std::string(tail)) ==
                    want + decode_html_references(tail),
                "a reference ended by ';' decodes alone, and the text after it as if alone");
    return 0;
}
