#include "settings/configuration.hpp"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <boost/json/value.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>
#include <ordwell/record_reading.hpp>

#include "platform/platform.hpp"
#include "platform/signals.hpp"
#include "replay/cast_replay.hpp"
#include "settings/help.hpp"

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
    if (v.is_uint64())
        return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0)
        return static_cast<std::uint64_t>(v.get_int64());
    return wrong_form(key, "an unsigned integer", v);
}

// A null string is absent.
boost::system::result<std::optional<std::string>> read_optional_text(std::string_view key,
                                                                     const value& v) {
    if (v.is_null())
        return std::optional<std::string>();
    if (!v.is_string())
        return wrong_form(key, "a string or null", v);
    return std::optional<std::string>(std::string(v.get_string()));
}

boost::system::result<std::optional<std::filesystem::path>> read_optional_path(std::string_view key,
                                                                               const value& v) {
    auto text = read_optional_text(key, v);
    if (!text)
        return text.error();
    if (!*text)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(ordwell::path_from_utf8(**text));
}

boost::system::result<std::optional<std::pair<std::uint64_t, std::uint64_t>>>
read_delay(std::string_view key, const value& v) {
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    if (v.is_null())
        return std::optional<Pair>();
    if (!v.is_array() || v.get_array().size() != 2)
        return wrong_form(key, "an array of two unsigned integers or null", v);
    const auto& items = v.get_array();
    auto first = read_unsigned(std::string(key) + "[0]", items[0]);
    if (!first)
        return first.error();
    auto second = read_unsigned(std::string(key) + "[1]", items[1]);
    if (!second)
        return second.error();
    return std::optional<Pair>(Pair{*first, *second});
}

boost::system::result<std::optional<std::uint64_t>> read_optional_unsigned(std::string_view key,
                                                                           const value& v) {
    if (v.is_null())
        return std::optional<std::uint64_t>();
    auto n = read_unsigned(key, v);
    if (!n)
        return n.error();
    return std::optional<std::uint64_t>(*n);
}

boost::system::result<int> read_exit_status(std::string_view key, const value& v) {
    if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 255)
        return static_cast<int>(v.get_int64());
    if (v.is_uint64() && v.get_uint64() <= 255)
        return static_cast<int>(v.get_uint64());
    return wrong_form(key, "an integer from 0 to 255", v);
}

boost::system::result<double> read_speed(std::string_view key, const value& v) {
    // A non-finite speed given as an option arrives as a string ("inf"), so every wrong form
    // gets the one message.
    // Anything but a number is 0 here, which no positive setting accepts.
    const double speed = ordwell::number_of(v).value_or(0);
    if (std::isfinite(speed) && speed > 0)
        return speed;
    return ordwell::reading_error(std::string(key) + " must be a positive number, found " +
                                  ordwell::describe(v));
}

// A null control is absent: the field keeps its default.
template <class T, class Read> auto nullable(T absent, Read read) {
    return [absent, read](std::string_view key, const value& v) -> boost::system::result<T> {
        if (v.is_null())
            return absent;
        return read(key, v);
    };
}

boost::system::result<std::optional<double>> read_max_wait(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<double>();
    const double ms = ordwell::number_of(v).value_or(0);
    if (std::isfinite(ms) && ms > 0)
        return std::optional<double>(ms);
    return wrong_form(key, "a number of milliseconds above 0", v);
}

boost::system::result<bool> read_bool(std::string_view key, const value& v) {
    return ordwell::SerBoolVisitor::read(v, key);
}

boost::system::result<InputMatch> read_input_match(std::string_view key, const value& v) {
    if (v.is_string() && v.get_string() == "exact")
        return InputMatch::Exact;
    if (v.is_string() && v.get_string() == "line")
        return InputMatch::Line;
    if (v.is_string() && v.get_string() == "any")
        return InputMatch::Any;
    return wrong_form(key, "\"exact\", \"line\" or \"any\"", v);
}

boost::system::result<Schedule> read_schedule(std::string_view key, const value& v) {
    if (v.is_string() && v.get_string() == "counted")
        return Schedule::Counted;
    if (v.is_string() && v.get_string() == "clock")
        return Schedule::Clock;
    return wrong_form(key, "\"counted\" or \"clock\"", v);
}

boost::system::result<std::optional<int>> read_stop_signal(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<int>();
    std::optional<int> number;
    if (v.is_string())
        number = signal_number(v.get_string());
    else if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= signal_max)
        number = static_cast<int>(v.get_int64());
    else if (v.is_uint64() && v.get_uint64() <= signal_max)
        number = static_cast<int>(v.get_uint64());
    if (number && ends_process_by_default(*number))
        return number;
    return wrong_form(key, "the name or number of a signal that ends a process", v);
}

boost::system::result<std::optional<int>> read_optional_status(std::string_view key,
                                                               const value& v) {
    if (v.is_null())
        return std::optional<int>();
    auto status = read_exit_status(key, v);
    if (!status)
        return status.error();
    return std::optional<int>(*status);
}

boost::system::result<std::optional<double>> read_rate(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<double>();
    const double per_second = ordwell::number_of(v).value_or(0);
    if (std::isfinite(per_second) && per_second > 0)
        return std::optional<double>(per_second);
    return wrong_form(key, "a number above 0", v);
}

boost::system::result<Late> read_late(std::string_view key, const value& v) {
    if (v.is_string() && v.get_string() == "shift")
        return Late::Shift;
    if (v.is_string() && v.get_string() == "catch_up")
        return Late::CatchUp;
    return wrong_form(key, "\"shift\" or \"catch_up\"", v);
}

boost::system::result<std::optional<Target>> read_to(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<Target>();
    if (!v.is_string())
        return wrong_form(key, "a target such as \"tcp://127.0.0.1:514\" or \"file:app.log\"", v);
    auto target = parse_target(v.get_string());
    if (!target)
        return ordwell::reading_error(std::string(key) + ": " + quoted(v.get_string()) + ": " +
                                      target.error());
    return std::optional<Target>(std::move(*target));
}

boost::system::result<std::optional<RotatePolicy>> read_rotate(std::string_view key,
                                                               const value& v) {
    if (v.is_null())
        return std::optional<RotatePolicy>();
    if (!v.is_object())
        return wrong_form(key, "an object", v);
    const auto& obj = v.get_object();
    const std::string prefix = std::string(key) + ".";
    RotatePolicy policy;
    int whens = 0;
    for (const auto& [name, field] :
         {std::pair{"bytes", &RotatePolicy::bytes}, std::pair{"lines", &RotatePolicy::lines},
          std::pair{"every_ms", &RotatePolicy::every_ms}}) {
        const value* n = obj.if_contains(name);
        if (n == nullptr || n->is_null())
            continue;
        auto count = read_unsigned(prefix + name, *n);
        if (!count)
            return count.error();
        if (*count == 0)
            return wrong_form(prefix + name, "an integer of at least 1", *n);
        policy.*field = *count;
        ++whens;
    }
    if (whens != 1)
        return ordwell::reading_error(prefix.substr(0, prefix.size() - 1) +
                                      ": give one of bytes, lines or every_ms");
    if (const value* s = obj.if_contains("scheme"); s != nullptr && !s->is_null()) {
        if (s->is_string() && s->get_string() == "rename")
            policy.scheme = RotateScheme::Rename;
        else if (s->is_string() && s->get_string() == "copytruncate")
            policy.scheme = RotateScheme::CopyTruncate;
        else if (s->is_string() && s->get_string() == "create")
            policy.scheme = RotateScheme::Create;
        else
            return wrong_form(prefix + "scheme", "\"rename\", \"copytruncate\" or \"create\"", *s);
    }
    if (const value* k = obj.if_contains("keep"); k != nullptr && !k->is_null()) {
        auto keep = read_unsigned(prefix + "keep", *k);
        if (!keep)
            return keep.error();
        if (*keep == 0 || *keep > 1000)
            return wrong_form(prefix + "keep", "an integer from 1 to 1000", *k);
        policy.keep = *keep;
    }
    if (const value* g = obj.if_contains("gap_ms"); g != nullptr && !g->is_null()) {
        auto gap = read_unsigned(prefix + "gap_ms", *g);
        if (!gap)
            return gap.error();
        policy.gap_ms = *gap;
    }
    return std::optional<RotatePolicy>(policy);
}

boost::system::result<std::uint64_t> read_burst(std::string_view key, const value& v) {
    auto n = read_unsigned(key, v);
    if (n && *n >= 1)
        return *n;
    return wrong_form(key, "an integer of at least 1", v);
}

boost::system::result<std::optional<StdinUse>> read_stdin_use(std::string_view key,
                                                              const value& v) {
    using Use = std::optional<StdinUse>;
    if (v.is_null())
        return Use();
    if (v.is_string() && v.get_string() == "out")
        return Use(StdinUse::Out);
    if (v.is_string() && v.get_string() == "err")
        return Use(StdinUse::Err);
    if (v.is_string() && v.get_string() == "cast")
        return Use(StdinUse::Cast);
    return wrong_form(key, "\"out\", \"err\" or \"cast\"", v);
}

// A parameter of `pause`: a finite number, above 0 or, with `zero_too`, at least 0.
auto pause_parameter(bool zero_too) {
    return [zero_too](std::string_view key, const value& v) -> boost::system::result<double> {
        const auto n = ordwell::number_of(v);
        if (n && std::isfinite(*n) && (*n > 0 || (zero_too && *n == 0)))
            return *n;
        return wrong_form(key, zero_too ? "a number of at least 0" : "a number above 0", v);
    };
}

constexpr std::string_view dist_choices =
    "\"uniform\", \"constant\", \"exponential\", \"normal\", \"lognormal\" or \"pareto\"";

boost::system::result<std::optional<PauseSettings>> read_pause(std::string_view key,
                                                               const value& v) {
    if (v.is_null())
        return std::optional<PauseSettings>();
    if (!v.is_object())
        return wrong_form(key, "an object", v);
    const auto& obj = v.get_object();
    const std::string prefix = std::string(key) + ".";
    PauseSettings pause;
    const value* dist = obj.if_contains("dist");
    if (dist == nullptr)
        return ordwell::reading_error(prefix + "dist: missing, expected one of " +
                                      std::string(dist_choices));
    const auto named = dist->is_string() ? pause_dist_named(dist->get_string()) : std::nullopt;
    if (!named)
        return wrong_form(prefix + "dist", "one of " + std::string(dist_choices), *dist);
    pause.dist = *named;
    const std::pair<std::string_view, std::optional<double> PauseSettings::*> parameters[] = {
        {"value", &PauseSettings::value}, {"mean", &PauseSettings::mean},
        {"sd", &PauseSettings::sd},       {"median", &PauseSettings::median},
        {"sigma", &PauseSettings::sigma}, {"min", &PauseSettings::min},
        {"shape", &PauseSettings::shape}};
    for (const auto& [name, field] : parameters) {
        const value* p = obj.if_contains(name);
        if (p == nullptr || p->is_null())
            continue;
        const bool zero_too = name == "value" || name == "sd" || name == "sigma";
        auto n = pause_parameter(zero_too)(prefix + std::string(name), *p);
        if (!n)
            return n.error();
        pause.*field = *n;
    }
    return std::optional<PauseSettings>(pause);
}

boost::system::result<std::optional<TimeFrom>> read_time_from(std::string_view key,
                                                              const value& v) {
    if (v.is_null())
        return std::optional<TimeFrom>();
    if (v.is_string() && v.get_string() == "auto")
        return std::optional<TimeFrom>(TimeFrom{});
    const boost::json::object* fields = v.if_object();
    const value* regex = fields == nullptr ? nullptr : fields->if_contains("regex");
    const value* format = fields == nullptr ? nullptr : fields->if_contains("format");
    if (regex == nullptr || format == nullptr || !regex->is_string() || !format->is_string())
        return wrong_form(key, "\"auto\" or an object with a regex and a format (strings)", v);
    TimeFrom from{std::string(regex->get_string()), std::string(format->get_string())};
    // A regex or format that can't work fails the start-up rather than the replay.
    if (const auto reader = StampReader::of(from); !reader) {
        const bool of_format = reader.error() == StampErrc::format_invalid;
        return ordwell::reading_error(std::string(key) + (of_format ? ".format: " : ".regex: ") +
                                      reader.error().message());
    }
    return std::optional<TimeFrom>(std::move(from));
}

boost::system::result<std::optional<TimeRewrite>> read_time_rewrite(std::string_view key,
                                                                    const value& v) {
    if (v.is_null())
        return std::optional<TimeRewrite>();
    if (v.is_string())
        if (auto rewrite = parse_time_rewrite(v.get_string()))
            return std::optional<TimeRewrite>(*rewrite);
    return wrong_form(key, "\"now\" or an RFC 3339 time with its offset", v);
}

boost::system::result<ScriptFormat> read_script_format(std::string_view key, const value& v) {
    const auto number = ordwell::number_of(v);
    if (number && *number == 1)
        return ScriptFormat::First;
    if (number && *number == 2)
        return ScriptFormat::Second;
    return wrong_form(key, "1 or 2", v);
}

// Reads the fields of one object in turn; a missing key keeps the field's default, and after the
// first failure nothing more is read, so the first wrong key is the one reported.
class FieldReader {
public:
    explicit FieldReader(const boost::json::object& obj) : obj_(obj) {}

    // `read` takes the key and its value and gives back the field's value or the failure.
    template <class T, class Read> void operator()(std::string_view key, T& field, Read read) {
        const value* v = obj_.if_contains(key);
        if (failure_ || v == nullptr)
            return;
        if (auto r = read(key, *v))
            field = std::move(*r);
        else
            failure_ = r.error();
    }

    [[nodiscard]] const boost::system::error_code& failure() const noexcept { return failure_; }

private:
    const boost::json::object& obj_;
    boost::system::error_code failure_;
};

StartupError applying(std::string_view reason) {
    return StartupError{"Error applying configuration: " + std::string(reason)};
}

bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why `stdin` can't be used as the settings say; none when it can.
std::optional<std::string> stdin_conflict(const PacelyConfig& cfg) {
    if (!cfg.stdin_use)
        return std::nullopt;
    switch (*cfg.stdin_use) {
    case StdinUse::Out:
        if (cfg.out || cfg.out_path || cfg.cast)
            return "stdin \"out\" can't be combined with out, out_path or cast";
        break;
    case StdinUse::Err:
        if (cfg.err || cfg.err_path || cfg.cast)
            return "stdin \"err\" can't be combined with err, err_path or cast";
        break;
    case StdinUse::Cast:
        if (cfg.cast || cfg.out || cfg.err || cfg.out_path || cfg.err_path)
            return "stdin \"cast\" can't be combined with cast, out, err, out_path or err_path";
        break;
    }
    // A conversation's turns are read from standard input, which then can't also be the replay's.
    if (cfg.interactive)
        return "interactive can't be combined with stdin, whose input its turns would read";
    if (cfg.repeat != 1)
        return "repeat must be 1 with stdin, which is read once";
    return std::nullopt;
}

// Why the rate and pause settings don't go together; none when they do.
std::optional<std::string> load_error(const PacelyConfig& cfg) {
    if (cfg.rate && cfg.byte_rate)
        return "rate and byte_rate can't both be given";
    // A log's stamps set its pace, which a rate or a shape of pauses would contradict.
    if (cfg.time_from && (cfg.rate || cfg.byte_rate || cfg.pause || cfg.burst != 1 ||
                          cfg.stats_file || cfg.stdin_use == StdinUse::Out))
        return "time_from can't be combined with rate, byte_rate, pause, burst, stats_file or "
               "stdin \"out\"";
    if (!cfg.pause)
        return std::nullopt;
    const PauseSettings& p = *cfg.pause;
    const bool paced = cfg.rate || cfg.byte_rate;
    const std::string dist = "pause.dist " + std::string(name_of(p.dist));
    // With a rate, the parameter that places the distribution comes from the rate.
    struct Needs {
        std::optional<double> PauseSettings::*place;
        std::string_view place_name;
        std::optional<double> PauseSettings::*spread;
        std::string_view spread_name;
    };
    Needs needs{nullptr, {}, nullptr, {}};
    switch (p.dist) {
    case PauseDist::Uniform:
        break;
    case PauseDist::Constant:
        needs = {&PauseSettings::value, "value", nullptr, {}};
        break;
    case PauseDist::Exponential:
        needs = {&PauseSettings::mean, "mean", nullptr, {}};
        break;
    case PauseDist::Normal:
        needs = {&PauseSettings::mean, "mean", &PauseSettings::sd, "sd"};
        break;
    case PauseDist::Lognormal:
        needs = {&PauseSettings::median, "median", &PauseSettings::sigma, "sigma"};
        break;
    case PauseDist::Pareto:
        needs = {&PauseSettings::min, "min", &PauseSettings::shape, "shape"};
        break;
    }
    if (needs.place != nullptr && paced && p.*needs.place)
        return dist + " takes no pause." + std::string(needs.place_name) +
               " with a rate, which sets the mean";
    if (needs.place != nullptr && !paced && !(p.*needs.place))
        return dist + " needs pause." + std::string(needs.place_name);
    if (needs.spread != nullptr && !(p.*needs.spread))
        return dist + " needs pause." + std::string(needs.spread_name);
    if (p.dist == PauseDist::Pareto && paced && *p.shape <= 1)
        return "pause.shape must be above 1 with a rate, for the gaps to have a mean";
    return std::nullopt;
}

// Why the `to` target can't be used as the settings say; none when it can.
std::optional<std::string> target_error(const PacelyConfig& cfg) {
    if (cfg.rotate && (!cfg.to || cfg.to->kind != TargetKind::File))
        return "rotate needs a file: target in to";
    if (cfg.to && (cfg.cast || cfg.stdin_use == StdinUse::Cast))
        return "to can't be combined with cast, whose recording holds both streams";
    return std::nullopt;
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>>
PacelyConfig::validate_and_sort_delay() const {
    if (!delay)
        return std::nullopt;
    const auto [first, second] = *delay;
    if (first > second)
        return std::pair{second, first};
    return std::pair{first, second};
}

boost::system::result<PacelyConfig> tag_invoke(boost::json::try_value_to_tag<PacelyConfig>,
                                               const boost::json::value& jv) {
    if (!jv.is_object())
        return ordwell::reading_error("expected struct PacelyConfig, found " +
                                      ordwell::describe(jv));
    PacelyConfig cfg;
    FieldReader read(jv.get_object());
    // One line a setting, in declared order, so the first wrong key of the table is the one
    // reported.
    read("out", cfg.out, read_optional_text);
    read("out_path", cfg.out_path, read_optional_path);
    read("err", cfg.err, read_optional_text);
    read("err_path", cfg.err_path, read_optional_path);
    read("delay", cfg.delay, read_delay);
    read("delay_min", cfg.delay_min, read_unsigned);
    read("delay_max", cfg.delay_max, read_unsigned);
    read("seed", cfg.seed, read_optional_unsigned);
    read("exit_status", cfg.exit_status, read_exit_status);
    read("speed", cfg.speed, read_speed);
    read("max_wait", cfg.max_wait, read_max_wait);
    read("repeat", cfg.repeat, nullable(std::uint64_t{1}, read_unsigned));
    read("schedule", cfg.schedule, nullable(Schedule::Counted, read_schedule));
    read("stop_after", cfg.stop_after, read_optional_unsigned);
    read("stop_signal", cfg.stop_signal, read_stop_signal);
    read("term_delay", cfg.term_delay, read_optional_unsigned);
    read("term_exit_status", cfg.term_exit_status, read_optional_status);
    read("cast", cfg.cast, read_optional_text);
    read("interactive", cfg.interactive, nullable(false, read_bool));
    read("input_match", cfg.input_match, nullable(InputMatch::Exact, read_input_match));
    read("input_timeout", cfg.input_timeout, read_max_wait);
    read("rate", cfg.rate, read_rate);
    read("byte_rate", cfg.byte_rate, read_rate);
    read("late", cfg.late, nullable(Late::Shift, read_late));
    read("pause", cfg.pause, read_pause);
    read("burst", cfg.burst, nullable(std::uint64_t{1}, read_burst));
    read("stats_file", cfg.stats_file, read_optional_text);
    read("to", cfg.to, read_to);
    read("rotate", cfg.rotate, read_rotate);
    read("stdin", cfg.stdin_use, read_stdin_use);
    read("time_from", cfg.time_from, read_time_from);
    read("time_rewrite", cfg.time_rewrite, read_time_rewrite);
    read("script_format", cfg.script_format, nullable(ScriptFormat::First, read_script_format));
    cfg.exit_status_given = jv.get_object().contains("exit_status");
    if (read.failure())
        return read.failure();
    return cfg;
}

std::optional<std::string> option_without_value(const ordwell::ArgsMap& args) {
    for (const std::string_view setting : settings_taking_a_value()) {
        const std::string name(setting);
        // A settings file named by nothing means no settings file, as the library reads it.
        if (name == "config")
            continue;
        const auto given = args.map().find(name);
        if (given == args.map().end() || !given->second.empty())
            continue;
        std::string text = name + ": no value given";
        // An option that ended the command line was simply left without its value.
        const auto after = args.option_after(name);
        if (!after)
            return text;
        text += "; " + ordwell::quoted(*after) + " was read as an option; ";
        if (*after == "-" && (name == "out" || name == "err" || name == "cast"))
            text += "to read standard input, put \"stdin\": \"" + name + "\" in the settings file";
        else
            text += "a value starting with \"-\" goes in the settings file";
        return text;
    }
    return std::nullopt;
}

boost::system::result<bool> wants_print_config(const boost::json::value& document) {
    const value* v =
        document.is_object() ? document.get_object().if_contains("print_config") : nullptr;
    if (v == nullptr)
        return false;
    return ordwell::SerBoolVisitor::read(*v, "print_config");
}

Checked<PacelyConfig> check_settings(PacelyConfig cfg) {
    if (const auto conflict = stdin_conflict(cfg))
        return applying(*conflict);
    if (cfg.cast) {
        // The recording holds both streams; a file beside it would be left unplayed.
        if (cfg.out || cfg.err || cfg.out_path || cfg.err_path)
            return applying("cast can't be combined with out or err");
        auto cast_path = valid_path(*cfg.cast);
        if (!cast_path)
            return cast_path.error();
        cfg.cast_path = std::move(*cast_path);
        if (const auto header = load_cast_header(*cfg.cast_path); !header)
            return StartupError{"Error loading recording: " + header.error().text()};
    }
    if (cfg.out) {
        auto path = valid_path(*cfg.out);
        if (!path)
            return path.error();
        cfg.out_path = std::move(*path);
    }
    if (cfg.err) {
        auto path = valid_path(*cfg.err);
        if (!path)
            return path.error();
        cfg.err_path = std::move(*path);
    }
    if (const auto bounds = cfg.validate_and_sort_delay()) {
        cfg.delay_min = bounds->first;
        cfg.delay_max = bounds->second;
    } else if (cfg.delay_min > cfg.delay_max) {
        // No pause can be drawn from an empty range; better to say so before anything plays.
        return applying("delay_min (" + std::to_string(cfg.delay_min) +
                        ") is greater than delay_max (" + std::to_string(cfg.delay_max) + ")");
    }
    if (const auto wrong = load_error(cfg))
        return applying(*wrong);
    if (const auto wrong = target_error(cfg))
        return applying(*wrong);
    return cfg;
}

Checked<std::filesystem::path> valid_path(std::string_view input) {
    std::filesystem::path path = ordwell::path_from_utf8(input);
    // The OS stops a name at a NUL, so the check would see another file than the one written.
    const bool has_nul = input.find('\0') != std::string_view::npos;
    // A path also converts to the error's text, so the value is named as such.
    if (!input.empty() && !has_nul && names_regular_file(path))
        return Checked<std::filesystem::path>(boost::system::in_place_value, std::move(path));
    return StartupError{"Invalid file path: " + quoted(input)};
}

void throw_exception_from_error(const StartupError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.line), loc);
}

} // namespace pacely
