/*
 * Turns the settings document into a checked PacelyConfig, or ends the process with a line on
 * standard output. startup() gives the loader a hook that can print the document and exit;
 * otherwise tag_invoke builds the record through the read_ helpers, which look at one key each,
 * and check_settings then compares values with each other and with the file system. The helpers
 * hand a wrong form back as an error, while the later checks write their line and exit on the
 * spot, so their callers have no failure to handle.
 */
#include "configuration.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <boost/json/value.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "json_print.hpp"
#include "platform.hpp"

namespace pacely {
namespace {

using boost::json::value;

boost::system::error_code wrong_form(std::string_view key, std::string_view expected,
                                     const value& found) {
    return ordwell::reading_error(std::string(key) + ": expected " + std::string(expected) +
                                  ", found " + ordwell::describe(found));
}

// Boost.JSON keeps a non-negative integer as int64 or uint64; a double never counts, even 100.0.
boost::system::result<std::uint64_t> read_unsigned(std::string_view key, const value& v) {
    // Both integer kinds have to be asked, since the same number may be held as either one.
    if (v.is_uint64())
        return v.get_uint64();
    // A negative number fails this test and falls through to the error, so the cast can't wrap -1
    // into a huge value.
    if (v.is_int64() && v.get_int64() >= 0)
        return static_cast<std::uint64_t>(v.get_int64());
    return wrong_form(key, "an unsigned integer", v);
}

// A missing key and null are both absent.
boost::system::result<std::optional<std::string>> read_optional_text(const boost::json::object& obj,
                                                                     std::string_view key) {
    const value* v = obj.if_contains(key);
    // An empty string is not absent: it comes back as a present value, and for `out` or `err`
    // valid_path then refuses it.
    if (v == nullptr || v->is_null())
        return std::optional<std::string>();
    if (!v->is_string())
        return wrong_form(key, "a string or null", *v);
    return std::optional<std::string>(std::string(v->get_string()));
}

boost::system::result<std::optional<std::filesystem::path>>
read_optional_path(const boost::json::object& obj, std::string_view key) {
    auto text = read_optional_text(obj, key);
    if (!text)
        return text.error();
    // The outer result tells whether the form was right, the inner optional whether there is a
    // value; `text` was tested above, so `*text` may be read here.
    if (!*text)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(ordwell::path_from_utf8(**text));
}

boost::system::result<std::optional<std::pair<std::uint64_t, std::uint64_t>>>
read_delay(const boost::json::object& obj) {
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    const value* v = obj.if_contains("delay");
    if (v == nullptr || v->is_null())
        return std::optional<Pair>();
    // The size is checked before items[0] and items[1] are touched. An array of one or three items
    // is refused whole, and a null inside the array is refused by read_unsigned.
    if (!v->is_array() || v->get_array().size() != 2)
        return wrong_form("delay", "an array of two unsigned integers or null", *v);
    const auto& items = v->get_array();
    auto first = read_unsigned("delay[0]", items[0]);
    if (!first)
        return first.error();
    auto second = read_unsigned("delay[1]", items[1]);
    if (!second)
        return second.error();
    // The pair keeps the order of the document; validate_and_sort_delay puts the smaller bound
    // first later.
    return std::optional<Pair>(Pair{*first, *second});
}

// A missing bound is 0, but null is an error, unlike for `delay` and `seed`. A document with only
// delay_min 5 therefore gives 5 and 0, which check_settings refuses.
boost::system::result<std::uint64_t> read_bound(const boost::json::object& obj,
                                                std::string_view key) {
    const value* v = obj.if_contains(key);
    if (v == nullptr)
        return std::uint64_t{0};
    return read_unsigned(key, *v);
}

boost::system::result<std::optional<std::uint64_t>> read_seed(const boost::json::object& obj) {
    const value* v = obj.if_contains("seed");
    // Absence has to stay distinct from 0, because 0 is a seed like any other number.
    if (v == nullptr || v->is_null())
        return std::optional<std::uint64_t>();
    auto seed = read_unsigned("seed", *v);
    if (!seed)
        return seed.error();
    return std::optional<std::uint64_t>(*seed);
}

boost::system::result<int> read_exit_status(const boost::json::object& obj) {
    const value* v = obj.if_contains("exit_status");
    if (v == nullptr)
        return exit_normal;
    // The range is tested on the wide type before the cast to int, so 256 is refused and not cut
    // down. Null and doubles such as 3.0 match neither test and reach the error.
    if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= 255)
        return static_cast<int>(v->get_int64());
    if (v->is_uint64() && v->get_uint64() <= 255)
        return static_cast<int>(v->get_uint64());
    return wrong_form("exit_status", "an integer from 0 to 255", *v);
}

boost::system::result<double> read_speed(const boost::json::object& obj) {
    const value* v = obj.if_contains("speed");
    if (v == nullptr)
        return 1.0;
    // A non-finite speed given as an option arrives as a string ("inf"), so every wrong form
    // gets the one message.
    double speed = 0;
    // A string, a boolean or null matches no branch and leaves `speed` at 0, which the test below
    // refuses along with negative numbers.
    if (v->is_double())
        speed = v->get_double();
    else if (v->is_int64())
        speed = static_cast<double>(v->get_int64());
    else if (v->is_uint64())
        speed = static_cast<double>(v->get_uint64());
    // isfinite is needed beside the comparison: infinity is above 0 and would pass it alone.
    if (std::isfinite(speed) && speed > 0)
        return speed;
    return ordwell::reading_error("speed must be a positive number");
}

// Declared noreturn so that callers such as valid_path need no return after it. std::exit doesn't
// unwind the stack, so destructors of the callers' local objects don't run.
[[noreturn]] void exit_with_line(std::string line) {
    line.push_back('\n');
    // Nothing more can be said if standard output is gone; the exit status still tells.
    (void)platform::write_all(platform::StdStream::Out, line);
    std::exit(exit_startup_error);
}

// The error_code overload turns a failed lookup, such as a missing file or a folder that can't be
// entered, into false instead of an exception.
bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Works on a copy and leaves the record as it is; check_settings stores the outcome. A `delay` of
// [400, 50] gives 50 and 400, and equal bounds stay as they are.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
PacelyConfig::validate_and_sort_delay() const {
    if (!delay)
        return std::nullopt;
    const auto [first, second] = *delay;
    if (first > second)
        return std::pair{second, first};
    return std::pair{first, second};
}

// Boost.JSON finds this overload through its tag when a value is converted to PacelyConfig. Only
// forms are judged here: whether files exist and whether the bounds are in order is left to
// check_settings. The first error returns at once, so a half-filled record never gets out.
boost::system::result<PacelyConfig> tag_invoke(boost::json::try_value_to_tag<PacelyConfig>,
                                               const boost::json::value& jv) {
    if (!jv.is_object())
        return ordwell::reading_error("expected struct PacelyConfig, found " +
                                      ordwell::describe(jv));
    const auto& obj = jv.get_object();
    PacelyConfig cfg;
    // Declared order, so the first wrong key of the table is the one reported.
    auto out = read_optional_text(obj, "out");
    if (!out)
        return out.error();
    cfg.out = std::move(*out);
    // Read even when `out` is given and will replace it, so a wrong form here is an error either
    // way.
    auto out_path = read_optional_path(obj, "out_path");
    if (!out_path)
        return out_path.error();
    cfg.out_path = std::move(*out_path);
    auto err = read_optional_text(obj, "err");
    if (!err)
        return err.error();
    cfg.err = std::move(*err);
    auto err_path = read_optional_path(obj, "err_path");
    if (!err_path)
        return err_path.error();
    cfg.err_path = std::move(*err_path);
    auto delay = read_delay(obj);
    if (!delay)
        return delay.error();
    cfg.delay = *delay;
    auto delay_min = read_bound(obj, "delay_min");
    if (!delay_min)
        return delay_min.error();
    cfg.delay_min = *delay_min;
    auto delay_max = read_bound(obj, "delay_max");
    if (!delay_max)
        return delay_max.error();
    cfg.delay_max = *delay_max;
    auto seed = read_seed(obj);
    if (!seed)
        return seed.error();
    cfg.seed = *seed;
    auto exit_status = read_exit_status(obj);
    if (!exit_status)
        return exit_status.error();
    cfg.exit_status = *exit_status;
    auto speed = read_speed(obj);
    if (!speed)
        return speed.error();
    cfg.speed = *speed;
    return cfg;
}

ordwell::ArgsMap command_line() {
    ordwell::ArgsMap args;
    // exit_with_line doesn't return, so the map handed back below comes from a parse that
    // succeeded.
    if (auto parsed = args.parse_args(); !parsed)
        exit_with_line("Error loading configuration: " + parsed.error().text());
    return args;
}

boost::system::result<bool> wants_print_config(const boost::json::value& document) {
    // A document that is not an object counts as not asking, which leaves it to tag_invoke to
    // report the wrong kind.
    const value* v =
        document.is_object() ? document.get_object().if_contains("print_config") : nullptr;
    if (v == nullptr)
        return false;
    return ordwell::SerBoolVisitor::read(*v, "print_config");
}

PacelyConfig startup() {
    // The document is printed as it was finished, before any of it is read or checked.
    const auto print_if_asked = [](const value& document) -> boost::system::result<void> {
        auto wanted = wants_print_config(document);
        if (!wanted)
            return wanted.error();
        // An empty result means success without printing, and loading goes on.
        if (!*wanted)
            return {};
        std::string text = python_json(document);
        text.push_back('\n');
        // A document that could not be written is a failed start-up.
        const auto ec = platform::write_all(platform::StdStream::Out, text);
        // Exiting inside the hook keeps tag_invoke and check_settings from running, so a document
        // with a wrong setting can still be printed.
        std::exit(ec ? exit_startup_error : exit_normal);
    };
    return check_settings(ordwell::Config::run<PacelyConfig>(std::nullopt, print_if_asked));
}

PacelyConfig check_settings(PacelyConfig cfg) {
    // `out` is checked first, so when both files are bad only `out` is reported. An out_path given
    // without `out` is passed on unchecked.
    if (cfg.out)
        cfg.out_path = valid_path(*cfg.out);
    if (cfg.err)
        cfg.err_path = valid_path(*cfg.err);
    // `delay` replaces both bounds before they are compared: with delay [400, 50] and delay_min
    // 900 the result is 50 and 400, and the 900 causes no error. Equal bounds are accepted.
    if (const auto bounds = cfg.validate_and_sort_delay()) {
        cfg.delay_min = bounds->first;
        cfg.delay_max = bounds->second;
    } else if (cfg.delay_min > cfg.delay_max) {
        // No pause can be drawn from an empty range; better to say so before anything plays.
        exit_with_line("Error applying configuration: delay_min (" + std::to_string(cfg.delay_min) +
                       ") is greater than delay_max (" + std::to_string(cfg.delay_max) + ")");
    }
    return cfg;
}

// Whenever this returns, the optional holds a path; the failing branch ends the process instead of
// returning none.
std::optional<std::filesystem::path> valid_path(std::string_view input) {
    std::filesystem::path path = ordwell::path_from_utf8(input);
    // The OS stops a name at a NUL, so the check would see another file than the one written.
    const bool has_nul = input.find('\0') != std::string_view::npos;
    if (!input.empty() && !has_nul && names_regular_file(path))
        return path;
    // Quoting escapes line ends and NULs in the input, so the message stays on one readable line.
    exit_with_line("Invalid file path: " + quoted(input));
}

std::string quoted(std::string_view text) {
    return ordwell::quoted(text);
}

} // namespace pacely
