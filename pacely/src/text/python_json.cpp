/*
 * Writes JSON values laid out as Python's json.dumps does with sorted keys, an indent of 2 and
 * non-ASCII text left as it is. The public entry walks the value recursively, and each branch
 * appends to one shared string, so nested parts are not built and copied separately. Numbers with
 * a fraction part and strings have their own routines, since Python's float layout and choice of
 * escapes must be matched byte for byte.
 */
#include "text/python_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/json/value.hpp>

namespace pacely {
namespace {

// Begins a new line at the given depth; the comma is written before this call, so no line ends in
// a space.
void append_indent(std::string& out, std::size_t level) {
    out.push_back('\n');
    out.append(2 * level, ' ');
}

// Declared ahead because objects and arrays call it for their members while it calls them, one
// level of recursion for each level of nesting.
void append_value(std::string& out, const boost::json::value& v, std::size_t level);

void append_object(std::string& out, const boost::json::object& obj, std::size_t level) {
    if (obj.empty()) {
        out += "{}";
        return;
    }
    // Comparing std::string_view compares bytes as unsigned, and UTF-8 byte order is code-point
    // order, which is how Python sorts its keys.
    std::vector<const boost::json::key_value_pair*> items;
    // Pointers are sorted instead of the members, so no value is copied and the object keeps its
    // own order.
    items.reserve(obj.size());
    for (const auto& kv : obj)
        items.push_back(&kv);
    std::sort(items.begin(), items.end(),
              [](const auto* a, const auto* b) { return a->key() < b->key(); });
    out.push_back('{');
    bool first = true;
    for (const auto* kv : items) {
        if (!first)
            out.push_back(',');
        first = false;
        append_indent(out, level + 1);
        out += python_string(kv->key());
        out += ": ";
        append_value(out, kv->value(), level + 1);
    }
    // The closing brace goes back to the depth of the line the object began on.
    append_indent(out, level);
    out.push_back('}');
}

void append_array(std::string& out, const boost::json::array& items, std::size_t level) {
    // An empty array stays on one line, as in Python, where the general path would put a line
    // break between the brackets.
    if (items.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out.push_back(',');
        first = false;
        append_indent(out, level + 1);
        append_value(out, item, level + 1);
    }
    append_indent(out, level);
    out.push_back(']');
}

// Writes from the current position without an indent of its own; the caller has already placed the
// line or the key. `level` matters just to arrays and objects.
void append_value(std::string& out, const boost::json::value& v, std::size_t level) {
    switch (v.kind()) {
    case boost::json::kind::null:
        out += "null";
        break;
    case boost::json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        break;
    case boost::json::kind::int64:
        out += std::to_string(v.get_int64());
        break;
    case boost::json::kind::uint64:
        out += std::to_string(v.get_uint64());
        break;
    case boost::json::kind::double_:
        // A double keeps a point or an exponent, so 1.0 is written as "1.0" and stays apart from
        // the integer 1.
        out += python_float(v.get_double());
        break;
    case boost::json::kind::string:
        out += python_string(v.get_string());
        break;
    case boost::json::kind::array:
        append_array(out, v.get_array(), level);
        break;
    case boost::json::kind::object:
        append_object(out, v.get_object(), level);
        break;
    }
}

} // namespace

// The text ends with the value itself, without a line break.
std::string python_json(const boost::json::value& v) {
    std::string out;
    append_value(out, v, 0);
    return out;
}

std::string python_float(double d) {
    // A JSON document holds no infinity or NaN; Python would write these.
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    // The shortest digits that read back to `d`, in the form "-d.ddde+XX"; Python's repr uses the
    // same digits, only its layout differs.
    char buffer[64];
    // The longest shortest-form double has 24 characters, so the buffer is large enough and `ec`
    // needs no check.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    // The copy into a string gives atoi the terminating zero that the view lacks; atoi takes the
    // sign and leading zeros, as in "+16" or "-05".
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    std::string out;
    // The sign is split off as text, not by comparing with 0, so negative zero comes out as
    // "-0.0".
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);

    // Python's repr changes to an exponent at these bounds: 0.0001 and 1000000000000000.0 are
    // written out, 0.00001 becomes "1e-05" and ten times the latter large number "1e+16". The
    // exponent has at least two digits.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out.push_back('0');
        out += std::to_string(magnitude);
        return out;
    }
    // For 0.00125 the digits are "125" and the exponent is -3, so two zeros follow the point.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // `whole` is the number of digits before the point. 1500 has digits "15" and `whole` 4, so two
    // zeros and ".0" are added; 125.5 has "1255" and `whole` 3, so the point goes after the third
    // digit.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
    }
    return out;
}

std::string python_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_python_string(out, text);
    return out;
}

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up don't compare as negative and pass
// for control characters.
constexpr bool needs_escape(unsigned char c) noexcept {
    return c < 0x20 || c == '"' || c == '\\';
}

// The offset of the first byte at or after `i` that needs an escape, or text.size(). Recordings
// are mostly long runs of plain bytes, so eight bytes are tested at once.
std::size_t next_escape(std::string_view text, std::size_t i) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (text.size() - i >= 8) {
        // memcpy reads the eight bytes at any alignment, and the loop condition keeps it inside
        // the text.
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // The exclusive or turns each byte equal to the quote into zero, which the test below can
        // detect; the next line does the same for the backslash.
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        // A byte below 0x20, or one equal to the quote or the backslash, leaves its high bit
        // set here; no other byte can while there is none.
        const std::uint64_t hit = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                                  ((backslash - ones) & ~backslash);
        // A borrow can also mark bytes next to a real match, so a hit says just that the block
        // holds one. The loop below then finds its exact place, and handles the last bytes of a
        // text too short for a block.
        if ((hit & highs) != 0)
            break;
        i += 8;
    }
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

} // namespace

void append_python_string(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    out.push_back('"');
    // `run` is where the plain bytes not yet copied begin. Each turn copies them in one piece up
    // to the next escape, and the last turn copies the tail before the loop ends.
    std::size_t run = 0;
    for (;;) {
        const std::size_t i = next_escape(text, run);
        out.append(text, run, i - run);
        if (i == text.size())
            break;
        run = i + 1;
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xFU]);
        }
    }
    out.push_back('"');
}

} // namespace pacely
