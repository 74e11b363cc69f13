// The typing of one override value text, and the text as a key path. The integer and float
// forms are checked against a second reading of their grammar and against strtod; the override
// of each kind of existing value against its documented result or error text.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "fuzz_support.hpp"
#include "overrides.hpp"

namespace {

namespace json = boost::json;
namespace detail = ordwell::detail;

// A name or value as the library's error texts show it; an empty one stays empty there.
std::string in_text(std::string_view text) {
    return text.empty() ? std::string() : ordwell::shown_name(text);
}

// Compared as plain character ranges, so the locale has no say and a negative `char` is simply not
// a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `lower` must hold lower-case ASCII letters only: setting bit 0x20 folds 'I' (0x49) onto 'i'
// (0x69), and no byte but the two cases of a letter gives that letter. For other characters the
// folding would match unrelated bytes, such as '@' with '`'.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] | 0x20) != lower[i])
            return false;
    return true;
}

// At most one sign goes, so "+-1" leaves "-1", which the callers then refuse at its second sign.
std::string_view unsigned_part(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    return text;
}

bool is_float_word(std::string_view text) {
    const auto u = unsigned_part(text);
    return equals_ignoring_case(u, "inf") || equals_ignoring_case(u, "infinity") ||
           equals_ignoring_case(u, "nan");
}

// The float grammar as a state machine: sign, mantissa ("1", "1.", "1.5" or ".5"), exponent.
bool matches_float_grammar(std::string_view text) {
    // Each state names what was read last. "1.e5" runs Int, Dot, E, Exp and is taken; "-.5e" runs
    // Sign, LeadDot, Frac, E and is refused, as its exponent has no digits.
    enum State { Start, Sign, Int, Dot, LeadDot, Frac, E, ESign, Exp, Fail };
    State s = Start;
    for (const char c : text) {
        const bool digit = is_digit(c);
        const bool sign = c == '+' || c == '-';
        const bool e = c == 'e' || c == 'E';
        switch (s) {
        case Start:
            s = sign ? Sign : digit ? Int : c == '.' ? LeadDot : Fail;
            break;
        case Sign:
            s = digit ? Int : c == '.' ? LeadDot : Fail;
            break;
        case Int:
            s = digit ? Int : c == '.' ? Dot : e ? E : Fail;
            break;
        // After a mantissa digit the dot may end the number or lead straight to an exponent, just
        // as a fraction digit may.
        case Dot:
        case Frac:
            s = digit ? Frac : e ? E : Fail;
            break;
        // No digit has come yet, so one must follow: "." and ".e5" are no floats. This is why
        // LeadDot is kept apart from Dot.
        case LeadDot:
            s = digit ? Frac : Fail;
            break;
        case E:
            s = sign ? ESign : digit ? Exp : Fail;
            break;
        case ESign:
        case Exp:
            s = digit ? Exp : Fail;
            break;
        case Fail:
            return false;
        }
    }
    // Only states with a mantissa digit, and an exponent digit where an exponent was begun, may
    // end the text. Start is not among them, so an empty text is refused.
    return s == Int || s == Dot || s == Frac || s == Exp;
}

// An optional sign and digits whose value fits 32 bits.
std::optional<std::int32_t> integer_value(std::string_view text) {
    const auto digits = unsigned_part(text);
    // Covers "", "+" and "-", and so makes `text[0]` below valid.
    if (digits.empty())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        // The cap keeps a long run of digits from overflowing: ten times 2^40 still fits 64 bits,
        // and 2^40 is already far beyond 32 bits, so a capped value is refused like the real one.
        // The loop runs on to the end, as a later character may still not be a digit.
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    // The sign is applied in 64 bits, before the range check, so "-2147483648" is taken while
    // "2147483648" is not.
    const std::int64_t value = text[0] == '-' ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// strtod's reading of a text of the float grammar: none when it overflows to an infinity.
std::optional<double> strtod_value(std::string_view text) {
    // strtod needs a terminating zero, which a view doesn't promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(copy.c_str(), &end);
    fuzz::check(end == copy.c_str() + copy.size(), "strtod reads all of a float text");
    // "1e999" overflows and gives none; a number too small, such as "1e-999", still counts as a
    // value, zero or close to it.
    if (std::isinf(d))
        return std::nullopt;
    return d;
}

// Plain equality takes 0.0 and -0.0 as the same, so the sign is compared too. A NaN would equal
// nothing, but callers pass finite values only.
bool same_double(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

// An empty text stands for success, which is what the callers test for.
std::string error_text(const ordwell::Result<void>& r) {
    if (r)
        return {};
    const ordwell::ConfigError e = r.error();
    fuzz::check(e.is<ordwell::UnsupportedError>(), "an override error is an UnsupportedError");
    return e.text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    // Comparing the optionals checks both whether the text is taken and its value.
    const auto integer = detail::read_integer_text(text);
    fuzz::check(integer == integer_value(text), "integer texts and their values");
    const bool grammar = matches_float_grammar(text) || is_float_word(text);
    fuzz::check(detail::is_float_text(text) == grammar, "float texts follow the grammar");
    const auto finite = detail::read_finite_float_text(text);
    // "inf" and "nan" pass as float texts yet have no finite value, so they are kept from
    // strtod_value, whose input must follow the number grammar.
    if (!grammar || is_float_word(text)) {
        fuzz::check(!finite, "only a finite number reads as a finite float");
    } else {
        const auto want = strtod_value(text);
        fuzz::check(finite.has_value() == want.has_value(), "a float is finite as strtod reads it");
        if (finite)
            fuzz::check(same_double(*finite, *want), "a float is the nearest double, as strtod's");
    }

    const json::value typed = detail::typed_value(text);
    // The integer comes first because "42" is a finite float text as well. "2147483648" doesn't
    // fit 32 bits and so is expected as a double; "nan" and "1e999" stay texts.
    if (integer)
        fuzz::check(typed.is_int64() && typed.get_int64() == *integer, "an integer text is stored "
                                                                       "as an integer");
    else if (finite)
        fuzz::check(typed.is_double() && same_double(typed.get_double(), *finite),
                    "a finite float text is stored as a double");
    else
        fuzz::check(typed.is_string() && typed.get_string() == text, "anything else is a text");

    // Over an existing value of each kind.
    const std::string key = "k";
    const std::string path[] = {key};
    json::object obj{{"k", "old"}};
    // The existing kind decides here: over a text even "42" stays a string.
    fuzz::check(error_text(ordwell::single_update(obj, path, text)).empty() &&
                    obj["k"].is_string() && obj["k"].get_string() == text,
                "an existing text becomes the value text");
    // Set anew, since the update before replaced the value.
    obj = json::object{{"k", 7}};
    const std::string on_number = error_text(ordwell::single_update(obj, path, text));
    if (integer || finite)
        fuzz::check(on_number.empty() && json::value(obj["k"]) == typed,
                    "an existing number takes a number text");
    else
        fuzz::check(on_number == in_text(text) + " is not a float",
                    "an existing number refuses anything else");
    for (const json::value& other : {json::value(nullptr), json::value(true),
                                     json::value(json::array{1}), json::value(json::object())}) {
        obj = json::object{{"k", other}};
        fuzz::check(error_text(ordwell::single_update(obj, path, text)) ==
                        in_text(text) + " is an unrecognised type",
                    "null, booleans, arrays and objects are not overridden");
    }
    obj = json::object{{"k", 7}};
    const std::string through[] = {key, std::string(text)};
    fuzz::check(error_text(ordwell::single_update(obj, through, "v")) == "k is not an object",
                "a path through a number is refused");

    // The text as an option name: one segment per full stop, a new path made of objects.
    const auto keys = detail::key_path(text);
    // An empty text has one empty part and "a..b" has three, so `keys` is never empty once the
    // sizes agree, and `raw[i]` below stays in range.
    const auto raw = fuzz::split(text, '.');
    fuzz::check(keys.size() == raw.size(), "one segment more than full stops");
    const bool valid = fuzz::is_valid_utf8(text);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (raw[i].find('&') == std::string_view::npos)
            fuzz::check(keys[i] == raw[i], "a segment without '&' is kept as written");
        if (valid)
            fuzz::check(fuzz::is_valid_utf8(keys[i]), "UTF-8 in, UTF-8 segments out");
    }
    // A path nests one object per segment, and no deeper than a settings text may.
    json::object fresh;
    const std::string made = error_text(ordwell::single_update(fresh, keys, "v"));
    // 127 full stops make 128 segments, the first count refused. `fresh` must then still be empty:
    // no outer objects may be left behind.
    if (keys.size() > 127) {
        fuzz::check(made == "key path of " + std::to_string(keys.size()) +
                                " segments is deeper than 127 levels" &&
                        fresh.empty(),
                    "a path deeper than 127 levels is refused");
        return 0;
    }
    fuzz::check(made.empty(), "any shallower path can be made in an empty object");
    const json::value* at = nullptr;
    const json::object* level = &fresh;
    for (const auto& k : keys) {
        fuzz::check(level != nullptr && level->size() == 1, "each level holds one key");
        at = level->if_contains(k);
        fuzz::check(at != nullptr, "each segment is a key of its level");
        // Null once the value is no object. That is expected after the last segment; if segments
        // remain, the check at the top of the next round catches it.
        level = at->if_object();
    }
    fuzz::check(at->is_string() && at->get_string() == "v", "the path ends at the value");
    return 0;
}
