/*
 * Applies command-line options to the document as edits of single values. update_from_args_map()
 * turns each option name into a key path, and single_update() walks that path, creating missing
 * objects, to the value to set. An existing value decides how the text is read; for a new key the
 * text's own form decides. Work stops at the first option refused, and the edits made before it
 * stay.
 */
#include "overrides.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "html_references.hpp"
#include "settings_reader.hpp"

namespace ordwell {

namespace detail {

namespace {

// ASCII only and independent of the locale; std::isdigit would also be undefined for negative char
// values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t count_digits(std::string_view s, std::size_t from) {
    std::size_t n = 0;
    while (from + n < s.size() && is_digit(s[from + n]))
        ++n;
    return n;
}

// Drops one sign at most: "+-5" becomes "-5", which the digit checks then refuse.
std::string_view without_sign(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    return s;
}

bool is_float_word(std::string_view unsigned_text) {
    return equals_ignoring_case(unsigned_text, "inf") ||
           equals_ignoring_case(unsigned_text, "infinity") ||
           equals_ignoring_case(unsigned_text, "nan");
}

// from_chars leaves the value alone when it is out of range, so tell underflow (which rounds
// to zero) from overflow by the decimal exponent of the first significant digit.
bool underflows(std::string_view unsigned_text) {
    // Expects a text that passed is_float_text, without its sign and not a word such as "inf". For
    // "0.001e-400" the first significant digit gives -3, and -3 - 400 is negative: underflow. For
    // "12e400" it gives 1, and 1 + 400 is positive: overflow.
    const std::size_t int_digits = count_digits(unsigned_text, 0);
    std::size_t pos = int_digits;
    std::int64_t magnitude = 0;
    bool found = false;
    for (std::size_t i = 0; i < int_digits && !found; ++i) {
        if (unsigned_text[i] != '0') {
            // The power of ten of this digit: in "500" the 5 is at index 0 of 3 digits, giving 2.
            magnitude = static_cast<std::int64_t>(int_digits - i) - 1;
            found = true;
        }
    }
    if (pos < unsigned_text.size() && unsigned_text[pos] == '.') {
        ++pos;
        const std::size_t frac_digits = count_digits(unsigned_text, pos);
        for (std::size_t i = 0; i < frac_digits && !found; ++i) {
            if (unsigned_text[pos + i] != '0') {
                magnitude = -static_cast<std::int64_t>(i) - 1;
                found = true;
            }
        }
        pos += frac_digits;
    }
    std::int64_t exponent = 0;
    if (pos < unsigned_text.size()) {
        // What is left can only be an exponent with at least one digit, so the reads below stay in
        // bounds.
        ++pos; // e or E
        bool negative = false;
        if (unsigned_text[pos] == '+' || unsigned_text[pos] == '-')
            negative = unsigned_text[pos++] == '-';
        for (; pos < unsigned_text.size(); ++pos) {
            // Further digits are ignored once the exponent reaches a billion, which keeps it below
            // ten billion and far from overflowing 64 bits.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (unsigned_text[pos] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // The sign is enough, because an out-of-range double is either enormous or tiny, never near 1.
    return magnitude + exponent < 0;
}

// A name or value text as the library's error texts show it: empty stays empty there.
std::string named_in_text(std::string_view text) {
    return text.empty() ? std::string() : ordwell::shown_name(text);
}

} // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Splits before decoding, so an encoded full stop stays inside its key: "a&#46;b.c" gives "a.b"
// and "c".
std::vector<std::string> key_path(std::string_view name) {
    std::vector<std::string> keys;
    for (;;) {
        const std::size_t stop = name.find('.');
        keys.push_back(decode_html_references(name.substr(0, stop)));
        if (stop == std::string_view::npos)
            return keys;
        name.remove_prefix(stop + 1);
    }
}

std::optional<std::int32_t> read_integer_text(std::string_view text) {
    const std::string_view digits = without_sign(text);
    // Refuses a lone sign, spaces and anything else but digits before from_chars could stop early
    // at them.
    if (digits.empty() || count_digits(digits, 0) != digits.size())
        return std::nullopt;
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int32_t value = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    // Also catches overflow: "2147483648" is no integer here, and typed_value() then reads it as a
    // double.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size())
        return std::nullopt;
    return value;
}

bool is_float_text(std::string_view text) {
    const std::string_view s = without_sign(text);
    if (is_float_word(s))
        return true;
    const std::size_t int_digits = count_digits(s, 0);
    std::size_t pos = int_digits;
    std::size_t frac_digits = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        frac_digits = count_digits(s, pos);
        pos += frac_digits;
    }
    // A digit on either side of the point is enough: "1." and ".5" pass, "." does not.
    if (int_digits == 0 && frac_digits == 0)
        return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        const std::size_t exp_digits = count_digits(s, pos);
        if (exp_digits == 0)
            return false;
        pos += exp_digits;
    }
    return pos == s.size();
}

// The grammar is checked first because from_chars accepts a different set of texts. The sign is
// taken off, since from_chars refuses a plus, and put back at the end, so "-0.0" keeps its
// negative zero.
std::optional<double> read_finite_float_text(std::string_view text) {
    if (!is_float_text(text))
        return std::nullopt;
    const std::string_view unsigned_text = without_sign(text);
    if (is_float_word(unsigned_text))
        return std::nullopt;
    const bool negative = text.front() == '-';
    double value = 0;
    const auto r =
        std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    // Holds for an out-of-range number too: from_chars still moves ptr past the text it matched.
    if (r.ptr != unsigned_text.data() + unsigned_text.size())
        return std::nullopt;
    // "1e-400" becomes zero, while "1e400" gives nothing and so ends up as a string under a new
    // key.
    if (r.ec == std::errc::result_out_of_range) {
        if (!underflows(unsigned_text))
            return std::nullopt;
        value = 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

boost::json::value typed_value(std::string_view text) {
    // Integers go first because "7" is a valid float text as well and would be stored as 7.0.
    if (auto i = read_integer_text(text))
        return static_cast<std::int64_t>(*i);
    if (auto d = read_finite_float_text(text))
        return *d;
    return boost::json::string(text);
}

} // namespace detail

Result<void> single_update(boost::json::object& obj, std::span<const std::string> keys,
                           std::string_view value) {
    // A caller's mistake, hence an exception; the recursion below stops at one key and never
    // passes an empty span.
    if (keys.empty())
        throw std::invalid_argument("no keys!");
    // Each segment nests one object deeper. Copying, comparing and destroying a document recurse,
    // so it may nest no deeper than a settings text: a command line can hold 65536 segments.
    if (keys.size() > detail::max_nesting)
        return UnsupportedError{"key path of " + std::to_string(keys.size()) +
                                " segments is deeper than " + std::to_string(detail::max_nesting) +
                                " levels"};
    const std::string& first_key = keys.front();
    if (keys.size() == 1) {
        auto it = obj.find(first_key);
        if (it == obj.end()) {
            obj.emplace(first_key, detail::typed_value(value));
            return {};
        }
        boost::json::value& existing = it->value();
        // A string stays a string: setting "80" to 8080 stores "8080", not a number.
        if (existing.is_string()) {
            existing = boost::json::string(value);
        } else if (existing.is_number()) {
            // A number stays a number but may change kind: 1.5 set to "2" becomes the integer 2.
            if (auto i = detail::read_integer_text(value))
                existing = static_cast<std::int64_t>(*i);
            else if (auto d = detail::read_finite_float_text(value))
                existing = *d;
            else
                return UnsupportedError{detail::named_in_text(value) + " is not a float"};
        } else {
            // Booleans, nulls, arrays and objects already in place cannot be replaced by an
            // option.
            return UnsupportedError{detail::named_in_text(value) + " is an unrecognised type"};
        }
        return {};
    }
    auto it = obj.find(first_key);
    // Everything below a newly created object is new as well, so the update cannot fail afterwards
    // and leave an empty object behind.
    if (it == obj.end())
        it = obj.emplace(first_key, boost::json::object()).first;
    if (!it->value().is_object())
        return UnsupportedError{detail::named_in_text(first_key) + " is not an object"};
    return single_update(it->value().as_object(), keys.subspan(1), value);
}

Result<ConfigRef> Config::update_from_args_map() {
    if (!args_map_)
        return std::ref(*this);
    for (const auto& [name, values] : args_map_->map()) {
        // Checked before the empty name is skipped, so two values under the empty name are refused
        // too.
        if (values.size() > 1)
            return UnsupportedError{"multiple values for key " + detail::named_in_text(name)};
        if (name.empty())
            continue;
        const std::vector<std::string> keys = detail::key_path(name);
        // An option without a value counts as "true"; under a new key that is stored as a string,
        // since typed_value() recognises only numbers.
        const std::string_view text = values.empty() ? std::string_view("true") : values.front();
        // Tested inside the loop, so a document that is not an object is accepted when there is no
        // option to apply.
        if (!value.is_object())
            return UnsupportedError{"not an object"};
        if (auto r = single_update(value.as_object(), keys, text); !r)
            return r.error();
    }
    return std::ref(*this);
}

} // namespace ordwell
