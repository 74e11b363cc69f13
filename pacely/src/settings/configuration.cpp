/*
 * Turns the settings document into a PacelyConfig and then decides whether a run can start with
 * it. In the first stage tag_invoke reads the keys through small readers that share one shape, key
 * and value in, field value or error out, and refuses settings given without the one they act
 * beside. In the second, check_settings tests the settings against each other and against the
 * world: environment, clock, files, terminal and target. Helpers there return a reason as text, or
 * none, and check_settings wraps it into the StartupError that is reported. Its order matters,
 * since later checks read fields that earlier ones fill in.
 */
#include "settings/configuration.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <boost/json/value.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>
#include <ordwell/record_reading.hpp>

#include "formats/asciicast_reader.hpp"
#include "output/sink_error.hpp"
#include "platform/files.hpp"
#include "platform/programs.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "settings/help.hpp"

namespace pacely {
namespace {

using boost::json::value;

// Gives the readers one wording, "key: expected X, found Y". The key is passed in by the caller
// and may be a path such as "delay[1]" or "rotate.keep", so that a nested value is named exactly.
boost::system::error_code wrong_form(std::string_view key, std::string_view expected,
                                     const value& found) {
    return ordwell::reading_error(std::string(key) + ": expected " + std::string(expected) +
                                  ", found " + ordwell::describe(found));
}

// Boost.JSON keeps a non-negative integer as int64 or uint64; a double never counts, even 100.0.
boost::system::result<std::uint64_t> read_unsigned(std::string_view key, const value& v) {
    // The sign is tested before the cast, because -1 cast to an unsigned 64-bit number would
    // become 2^64 - 1 and pass as a huge count.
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

// Only converts the text to a path; whether a file is there is not looked at. The inner error is
// returned unchanged, since read_optional_text has already named the key.
boost::system::result<std::optional<std::filesystem::path>> read_optional_path(std::string_view key,
                                                                               const value& v) {
    auto text = read_optional_text(key, v);
    if (!text)
        return text.error();
    if (!*text)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(ordwell::path_from_utf8(**text));
}

// Keeps the two numbers in the order given, so [500, 100] is accepted here;
// validate_and_sort_delay puts them in order later. A wrong item is reported under its index, for
// example "delay[1]".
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

// Keeps null apart from 0: null gives an empty optional, while 0 is a value that was given.
boost::system::result<std::optional<std::uint64_t>> read_optional_unsigned(std::string_view key,
                                                                           const value& v) {
    if (v.is_null())
        return std::optional<std::uint64_t>();
    auto n = read_unsigned(key, v);
    if (!n)
        return n.error();
    return std::optional<std::uint64_t>(*n);
}

// The command line reads a number above 2^31 as a float, exact below 2^53, so such a whole one is
// taken too; beyond, a float may have been rounded.
boost::system::result<std::optional<std::uint64_t>> read_seed(std::string_view key,
                                                              const value& v) {
    constexpr double exact_below = 9007199254740992.0; // 2^53
    // The range is tested before the cast, because converting a double outside the target type's
    // range is undefined. 3000000000.0 is taken as 3000000000, while 2.5 fails the floor test and
    // -1.0 the sign test, and both go on to the message below.
    if (v.is_double() && v.get_double() >= 0 && v.get_double() < exact_below &&
        std::floor(v.get_double()) == v.get_double())
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get_double()));
    if (v.is_double())
        return wrong_form(key,
                          "an unsigned integer (one of 2^53 or more goes in the settings file)", v);
    return read_optional_unsigned(key, v);
}

// Both integer kinds are tested because the value may be held as either, and each is bounded
// before it is narrowed to int. A double is refused even when whole, so 3.0 is a wrong form.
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
    // Infinity is above 0, so the finite test is needed beside the sign test. A fraction such as
    // 0.5 passes.
    if (std::isfinite(speed) && speed > 0)
        return speed;
    return ordwell::reading_error(std::string(key) + " must be a positive number, found " +
                                  ordwell::describe(v));
}

// A null control is absent: the field keeps its default.
template <class T, class Read> auto nullable(T absent, Read read) {
    // Wraps a reader so that null gives `absent` without calling it. The value passed as `absent`
    // has to equal the field's default, or null and a missing key would mean different things.
    // Both captures are copies, so the returned reader does not depend on this call's arguments.
    return [absent, read](std::string_view key, const value& v) -> boost::system::result<T> {
        if (v.is_null())
            return absent;
        return read(key, v);
    };
}

// Serves max_wait and input_timeout alike, which is why the message speaks of milliseconds and not
// of a wait. Null means no limit given; 0 and negative numbers are refused, and fractions of a
// millisecond are kept.
boost::system::result<std::optional<double>> read_max_wait(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<double>();
    const double ms = ordwell::number_of(v).value_or(0);
    if (std::isfinite(ms) && ms > 0)
        return std::optional<double>(ms);
    return wrong_form(key, "a number of milliseconds above 0", v);
}

// Only swaps the argument order, so that the library's reader fits the key-then-value shape
// FieldReader calls.
boost::system::result<bool> read_bool(std::string_view key, const value& v) {
    return ordwell::SerBoolVisitor::read(v, key);
}

// One name a choice setting takes, and what it stands for.
template <class T> struct Choice {
    // A view, so it has to point at text that outlives the table, as the literals below do.
    std::string_view name;
    T value;
};

// The tables below serve both reading and messages: their order is the order in which names_of
// lists the names, and choice_settings hands the names of several of them out. A new enumerator
// can't be chosen in the settings until it has a row here.
constexpr Choice<InputMatch> input_matches[] = {
    {"exact", InputMatch::Exact}, {"line", InputMatch::Line}, {"any", InputMatch::Any}};
constexpr Choice<Schedule> schedules[] = {{"counted", Schedule::Counted},
                                          {"clock", Schedule::Clock}};
constexpr Choice<Late> lates[] = {{"shift", Late::Shift}, {"catch_up", Late::CatchUp}};
constexpr Choice<PtyPlayback> pty_playbacks[] = {{"raw", PtyPlayback::Raw},
                                                 {"cooked", PtyPlayback::Cooked}};
constexpr Choice<ShardSplit> splits[] = {{"none", ShardSplit::None}, {"lines", ShardSplit::Lines}};
constexpr Choice<Prompt> prompts[] = {{"stdin", Prompt::Stdin}, {"tty", Prompt::Tty}};
constexpr Choice<StdinUse> stdin_uses[] = {
    {"out", StdinUse::Out}, {"err", StdinUse::Err}, {"cast", StdinUse::Cast}};
// The names come from name_of, so what the settings accept is spelled the same as what
// pause_plan_error prints for the distribution.
const Choice<PauseDist> pause_dists[] = {{name_of(PauseDist::Uniform), PauseDist::Uniform},
                                         {name_of(PauseDist::Constant), PauseDist::Constant},
                                         {name_of(PauseDist::Exponential), PauseDist::Exponential},
                                         {name_of(PauseDist::Normal), PauseDist::Normal},
                                         {name_of(PauseDist::Lognormal), PauseDist::Lognormal},
                                         {name_of(PauseDist::Pareto), PauseDist::Pareto}};

// The names of `choices`, each quoted, in their order: "a", "b" or "c".
template <class T> std::string names_of(std::span<const Choice<T>> choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The separator goes before each name but the first. With three names, index 1 gets ", "
        // and index 2, the last, gets " or "; with two names, index 1 is already the last and gets
        // " or ".
        if (i != 0)
            text += i + 1 == choices.size() ? " or " : ", ";
        // Appended piece by piece: GCC 12 warns falsely on `"\"" + string` here.
        text += '"';
        text += choices[i].name;
        text += '"';
    }
    return text;
}

// The value a string among `choices` names; fails naming every choice.
template <class T> auto choice(std::span<const Choice<T>> choices) {
    // The reader captures a span, not the names themselves, so the table has to outlive it; the
    // tables passed in this document are at namespace scope. Names are compared exactly, so
    // "Clock" does not match "clock".
    return [choices](std::string_view key, const value& v) -> boost::system::result<T> {
        if (v.is_string())
            for (const auto& c : choices)
                if (v.get_string() == c.name)
                    return c.value;
        return wrong_form(key, names_of(choices), v);
    };
}

// As choice, with null for none.
template <class T> auto optional_choice(std::span<const Choice<T>> choices) {
    // Builds the plain reader once and keeps it in the lambda; null is handled before it is
    // called, so it never has to know about absence.
    return [read = choice(choices)](std::string_view key,
                                    const value& v) -> boost::system::result<std::optional<T>> {
        if (v.is_null())
            return std::optional<T>();
        auto got = read(key, v);
        if (!got)
            return got.error();
        return std::optional<T>(*got);
    };
}

// A name and a number lead to the same test. `number` stays empty for a number outside 0 to
// signal_max and for a value of another type, and a number that is found still has to be a signal
// that ends a process by default. Each of these failures gets the one message at the end.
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

// Null stays apart from status 0, so a given 0 is still known to have been given. The range check
// is read_exit_status's.
boost::system::result<std::optional<int>> read_optional_status(std::string_view key,
                                                               const value& v) {
    if (v.is_null())
        return std::optional<int>();
    auto status = read_exit_status(key, v);
    if (!status)
        return status.error();
    return std::optional<int>(*status);
}

// Reads rate and byte_rate, both per second. Fractions count: 0.5 is one line every two seconds.
// Zero is refused, as it would leave no finite gap between lines.
boost::system::result<std::optional<double>> read_rate(std::string_view key, const value& v) {
    if (v.is_null())
        return std::optional<double>();
    const double per_second = ordwell::number_of(v).value_or(0);
    if (std::isfinite(per_second) && per_second > 0)
        return std::optional<double>(per_second);
    return wrong_form(key, "a number above 0", v);
}

// A time, or milliseconds from now: "+MS", or the number the command line makes of it.
boost::system::result<std::optional<std::string>> read_start_at(std::string_view key,
                                                                const value& v) {
    // A whole number is turned back into the "+MS" text, so 5000 becomes "+5000" and
    // resolve_start_at has one form to parse. A string is passed on unparsed, and its mistakes are
    // reported there, where the current time is known. A negative number matches neither branch
    // and is a wrong form.
    if (v.is_uint64() || (v.is_int64() && v.get_int64() >= 0)) {
        // Appended piece by piece: GCC 12 warns falsely on `"+" + string` here.
        std::string text = "+";
        text += std::to_string(v.to_number<std::uint64_t>());
        return std::optional<std::string>(std::move(text));
    }
    if (v.is_null() || v.is_string())
        return read_optional_text(key, v);
    return wrong_form(key, "an RFC 3339 time, \"+MS\" or null", v);
}

// Parses the target without touching it: no file is made and no connection opened until
// check_settings. The failure quotes the text given, followed by the parser's own reason.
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

constexpr Choice<Framing> framings[] = {{"lf", Framing::Lf}, {"octet_count", Framing::OctetCount}};

// Starts from RetryPolicy's defaults and overwrites only the keys that are present and not null.
// The limits are tested after the reading, on the merged result, so a max_ms given alone is
// compared with the default initial_ms.
boost::system::result<RetryPolicy> read_retry(std::string_view key, const value& v) {
    if (!v.is_object())
        return wrong_form(key, "an object of initial_ms, max_ms and give_up_ms", v);
    const auto& obj = v.get_object();
    const std::string prefix = std::string(key) + ".";
    RetryPolicy retry;
    // Pairs each key with a pointer to the member it fills, so one loop body reads both and a
    // failure names the right key.
    for (const auto& [name, field] : {std::pair{"initial_ms", &RetryPolicy::initial_ms},
                                      std::pair{"max_ms", &RetryPolicy::max_ms}}) {
        if (const value* n = obj.if_contains(name); n != nullptr && !n->is_null()) {
            auto ms = read_unsigned(prefix + name, *n);
            if (!ms)
                return ms.error();
            retry.*field = *ms;
        }
    }
    if (const value* n = obj.if_contains("give_up_ms"); n != nullptr && !n->is_null()) {
        auto ms = read_unsigned(prefix + "give_up_ms", *n);
        if (!ms)
            return ms.error();
        retry.give_up_ms = *ms;
    }
    // A first wait of 0 would try again in a busy loop.
    if (retry.initial_ms == 0)
        return ordwell::reading_error(prefix + "initial_ms: must be at least 1");
    // Equal values are allowed and give a wait that does not grow. An initial_ms of 500 with a
    // max_ms of 200 fails here.
    if (retry.max_ms < retry.initial_ms)
        return ordwell::reading_error(prefix + "max_ms: must be at least initial_ms");
    return retry;
}

// Keeps the headers in the object's order, in a vector of pairs. The first header that can't be
// used ends the reading, and nothing is returned of those before it.
boost::system::result<std::vector<std::pair<std::string, std::string>>>
read_headers(std::string_view key, const value& v) {
    if (!v.is_object())
        return wrong_form(key, "an object of header names and values", v);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, text] : v.get_object()) {
        const std::string where = std::string(key) + "." + std::string(name);
        if (!text.is_string())
            return wrong_form(where, "a string", text);
        // A line end in a header would start another header or the body.
        const std::string_view value_text = text.get_string();
        // A colon ends a header's name and a space can't be part of one, so both are refused in
        // the name; the value may hold them. An empty name is refused, an empty value is not.
        if (name.empty() || name.find_first_of(" :\r\n") != boost::json::string_view::npos ||
            value_text.find_first_of("\r\n") != std::string_view::npos)
            return ordwell::reading_error(where + ": not a header a request can carry");
        headers.emplace_back(std::string(name), std::string(value_text));
    }
    return headers;
}

// A value of the wrong type and a 0 get the same message, so read_unsigned's own error is dropped
// on purpose of the wording: it would not mention the lower bound.
boost::system::result<std::uint64_t> read_at_least_one(std::string_view key, const value& v) {
    auto n = read_unsigned(key, v);
    if (n && *n >= 1)
        return *n;
    return wrong_form(key, "an integer of at least 1", v);
}

// Unlike read_optional_text, null is a wrong form here. An empty string is accepted and passed on
// as given.
boost::system::result<std::string> read_text(std::string_view key, const value& v) {
    if (!v.is_string())
        return wrong_form(key, "a string", v);
    return std::string(v.get_string());
}

// Reads what starts a rotation (bytes, lines or every_ms) and how it is done (scheme, keep,
// gap_ms). Exactly one of the first three has to be given; the rest keep RotatePolicy's defaults
// when missing or null.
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
        // Null is skipped before it is counted, so {"bytes": 1000, "lines": null} leaves `whens`
        // at 1 and is accepted.
        if (n == nullptr || n->is_null())
            continue;
        auto count = read_unsigned(prefix + name, *n);
        if (!count)
            return count.error();
        // Refused before it is stored or counted, so a limit of 0 is reported as a wrong value and
        // not as a missing one.
        if (*count == 0)
            return wrong_form(prefix + name, "an integer of at least 1", *n);
        policy.*field = *count;
        ++whens;
    }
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
        // Tested on the unsigned value, before it is stored. Both ends count: 1 and 1000 are
        // accepted.
        if (*keep == 0 || *keep > 1000)
            return wrong_form(prefix + "keep", "an integer from 1 to 1000", *k);
        policy.keep = *keep;
    }
    // No lower bound applies here, so a gap of 0 is accepted.
    if (const value* g = obj.if_contains("gap_ms"); g != nullptr && !g->is_null()) {
        auto gap = read_unsigned(prefix + "gap_ms", *g);
        if (!gap)
            return gap.error();
        policy.gap_ms = *gap;
    }
    // After the fields, so that a wrong one is named before what is missing.
    if (whens != 1)
        return ordwell::reading_error(prefix.substr(0, prefix.size() - 1) +
                                      ": give one of bytes, lines or every_ms");
    return std::optional<RotatePolicy>(policy);
}

// 1 is the value of a run without bursts: a null burst gives it, and pause_plan_error takes
// anything else as a burst that was asked for.
boost::system::result<std::uint64_t> read_burst(std::string_view key, const value& v) {
    auto n = read_unsigned(key, v);
    if (n && *n >= 1)
        return *n;
    return wrong_form(key, "an integer of at least 1", v);
}

// A parameter of `pause`: a finite number, above 0 or, with `zero_too`, at least 0.
auto pause_parameter(bool zero_too) {
    return [zero_too](std::string_view key, const value& v) -> boost::system::result<double> {
        // The optional is kept instead of falling back to 0 as the speed reader does, because 0
        // can be a valid value here and must not be confused with a value that is no number.
        const auto n = ordwell::number_of(v);
        if (n && std::isfinite(*n) && (*n > 0 || (zero_too && *n == 0)))
            return *n;
        return wrong_form(key, zero_too ? "a number of at least 0" : "a number above 0", v);
    };
}

// Checks each parameter by itself. Whether the parameters suit the distribution also depends on
// whether a rate is given, so that is left to pause_plan_error, which runs when the whole
// configuration is known.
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
    const std::span<const Choice<PauseDist>> dists(pause_dists);
    // A missing dist gets its own message, as there is no value to describe. A null dist is
    // present and falls to the next check instead.
    if (dist == nullptr)
        return ordwell::reading_error(prefix + "dist: missing, expected one of " + names_of(dists));
    // The error made by choice is replaced, so that the message reads "expected one of" before the
    // list of names.
    auto named = choice(dists)(prefix + "dist", *dist);
    if (!named)
        return wrong_form(prefix + "dist", "one of " + names_of(dists), *dist);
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
        // `value`, `sd` and `sigma` may be 0: a constant pause of nothing, or a distribution
        // without spread. The other parameters have to be above 0; a median or a Pareto minimum of
        // 0, for example, would not define a distribution.
        const bool zero_too = name == "value" || name == "sd" || name == "sigma";
        auto n = pause_parameter(zero_too)(prefix + std::string(name), *p);
        if (!n)
            return n.error();
        pause.*field = *n;
    }
    return std::optional<PauseSettings>(pause);
}

// Takes "auto", which gives a default TimeFrom, or an object in which both regex and format are
// strings. One of the two without the other is a wrong form.
boost::system::result<std::optional<TimeFrom>> read_time_from(std::string_view key,
                                                              const value& v) {
    if (v.is_null())
        return std::optional<TimeFrom>();
    if (v.is_string() && v.get_string() == "auto")
        return std::optional<TimeFrom>(TimeFrom{});
    // if_object gives a null pointer for a value that is no object. The two lookups carry that
    // null along, so a wrong type, a missing key and a key that holds no string all end in the one
    // test below.
    const boost::json::object* fields = v.if_object();
    const value* regex = fields == nullptr ? nullptr : fields->if_contains("regex");
    const value* format = fields == nullptr ? nullptr : fields->if_contains("format");
    if (regex == nullptr || format == nullptr || !regex->is_string() || !format->is_string())
        return wrong_form(key, "\"auto\" or an object with a regex and a format (strings)", v);
    TimeFrom from{std::string(regex->get_string()), std::string(format->get_string())};
    // A regex or format that can't work fails the start-up rather than the replay.
    if (const auto reader = StampReader::of(from); !reader) {
        // The dereference below relies on this error code being given only for a format in which
        // unknown_directive finds something. A change to when format_invalid is reported has to
        // keep that true.
        if (reader.error() == StampErrc::format_invalid)
            return ordwell::reading_error("unknown directive " +
                                          ordwell::quoted(*unknown_directive(from.format)) +
                                          " in " + std::string(key) + ".format");
        return ordwell::reading_error(std::string(key) + ".regex: " + reader.error().message());
    }
    return std::optional<TimeFrom>(std::move(from));
}

// A string that does not parse falls through to the same message as a value that is no string, so
// the user sees the accepted forms in both cases.
boost::system::result<std::optional<TimeRewrite>> read_time_rewrite(std::string_view key,
                                                                    const value& v) {
    if (v.is_null())
        return std::optional<TimeRewrite>();
    if (v.is_string())
        if (auto rewrite = parse_time_rewrite(v.get_string()))
            return std::optional<TimeRewrite>(*rewrite);
    return wrong_form(key, "\"now\" or an RFC 3339 time with its offset", v);
}

// Null means no stamps, while an empty object asks for stamps with StampSettings' defaults.
boost::system::result<std::optional<StampSettings>> read_stamp(std::string_view key,
                                                               const value& v) {
    if (v.is_null())
        return std::optional<StampSettings>();
    if (!v.is_object())
        return wrong_form(key, "an object", v);
    const auto& obj = v.get_object();
    const std::string prefix = std::string(key) + ".";
    StampSettings stamp;
    if (const value* form = obj.if_contains("form"); form != nullptr && !form->is_null()) {
        if (form->is_string() && form->get_string() == "suffix")
            stamp.form = StampStyle::Suffix;
        else if (form->is_string() && form->get_string() == "json")
            stamp.form = StampStyle::Json;
        else
            return wrong_form(prefix + "form", "\"suffix\" or \"json\"", *form);
    }
    if (const value* producer = obj.if_contains("producer");
        producer != nullptr && !producer->is_null()) {
        if (!producer->is_string())
            return wrong_form(prefix + "producer", "a string", *producer);
        const std::string_view id = producer->get_string();
        // A stamp reader finds the id's end by its characters, so no other may be in it.
        if (!valid_producer(id))
            return ordwell::reading_error(prefix + "producer: " + quoted(id) +
                                          " may hold only letters, digits, \"-\" and \"_\"");
        stamp.producer = std::string(id);
    }
    return std::optional<StampSettings>(std::move(stamp));
}

// Null never arrives here, because the caller wraps this reader in nullable; called directly, it
// would refuse null as a wrong form.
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
    // Keeps a reference, so the object has to outlive the reader.
    explicit FieldReader(const boost::json::object& obj) : obj_(obj) {}

    // `read` takes the key and its value and gives back the field's value or the failure.
    template <class T, class Read> void operator()(std::string_view key, T& field, Read read) {
        // A key that is present with null still reaches `read`; only a missing key is skipped.
        // That is why the readers, or nullable around them, have to decide what null means.
        const value* v = obj_.if_contains(key);
        if (failure_ || v == nullptr)
            return;
        if (auto r = read(key, *v))
            field = std::move(*r);
        else
            failure_ = r.error();
    }

    // Has to be asked once the last field is read. After a failure the later fields still hold
    // their defaults, so the configuration must not be used before this is known to be empty.
    [[nodiscard]] const boost::system::error_code& failure() const noexcept { return failure_; }

private:
    const boost::json::object& obj_;
    boost::system::error_code failure_;
};

// Why a setting given would be ignored for want of the one it acts beside; none when each given
// one acts. A setting is given when its key holds anything but null.
std::optional<std::string> lone_setting(const boost::json::object& obj, const PacelyConfig& cfg) {
    // Presence is taken from the document and not from `cfg`, which can't tell a default from the
    // same value written out. So "late": "shift" without a rate is refused, though it equals the
    // default.
    const auto given = [&obj](std::string_view key) {
        const value* v = obj.if_contains(key);
        return v != nullptr && !v->is_null();
    };
    // Playing a recording from standard input with turns is refused later, naming both.
    if (cfg.interactive && !cfg.cast && !cfg.stdin_use)
        return "interactive needs cast, the recording whose turns it plays";
    // False when there is no target at all, so the rows below need no test of their own for that.
    const auto to_is = [&cfg](std::initializer_list<TargetKind> kinds) {
        return cfg.to && std::find(kinds.begin(), kinds.end(), cfg.to->kind) != kinds.end();
    };
    // One row for each dependent setting: its key, whether what it needs is there, and the end of
    // the sentence. A late given alone yields "late needs rate or byte_rate, whose schedule it
    // keeps". The rows are tried in order, and the first that fails is the one reported.
    const struct {
        std::string_view setting;
        bool needed_there;
        std::string_view needs;
    } pairs[] = {
        {"late", cfg.rate || cfg.byte_rate, "rate or byte_rate, whose schedule it keeps"},
        {"input_match", cfg.interactive, "interactive, whose turns it matches"},
        {"input_timeout", cfg.interactive, "interactive, whose turns it waits for"},
        {"term_exit_status", cfg.term_delay.has_value(), "term_delay, whose end it gives"},
        {"framing", to_is({TargetKind::Tcp, TargetKind::Tls, TargetKind::Unix}),
         "a tcp, tls or unix target in to, whose stream it frames"},
        {"connections", cfg.to && connects(cfg.to->kind),
         "a tcp, tls, unix, http or https target in to"},
        {"retry", cfg.to && connects(cfg.to->kind),
         "a tcp, tls, unix, http or https target in to, whose connection it makes again"},
        {"max_datagram", to_is({TargetKind::Udp, TargetKind::Unixgram}),
         "a udp or unixgram target in to"},
        {"truncate_datagrams", to_is({TargetKind::Udp, TargetKind::Unixgram}),
         "a udp or unixgram target in to"},
        {"batch_lines", to_is({TargetKind::Http, TargetKind::Https}),
         "an http or https target in to, whose requests it fills"},
        {"batch_ms", to_is({TargetKind::Http, TargetKind::Https}),
         "an http or https target in to, whose requests it fills"},
        {"headers", to_is({TargetKind::Http, TargetKind::Https}), "an http or https target in to"},
        {"content_type", to_is({TargetKind::Http, TargetKind::Https}),
         "an http or https target in to"},
        {"ca_file", to_is({TargetKind::Tls, TargetKind::Https}), "a tls or https target in to"},
        {"insecure", to_is({TargetKind::Tls, TargetKind::Https}), "a tls or https target in to"},
        {"client_cert", to_is({TargetKind::Tls, TargetKind::Https}), "a tls or https target in to"},
        {"client_key", !cfg.network.tls.client_cert.empty(),
         "client_cert, the certificate whose key it is"},
    };
    for (const auto& pair : pairs)
        if (given(pair.setting) && !pair.needed_there)
            return std::string(pair.setting) + " needs " + std::string(pair.needs);
    return std::nullopt;
}

// The descriptors a run holds besides its connections: the streams, the runtime's, inputs.
constexpr std::uint64_t open_files_spare = 64;

// The common opening for settings that are well formed one by one but can't be used together or
// can't be carried out here.
StartupError applying(std::string_view reason) {
    return StartupError{"Error applying configuration: " + std::string(reason)};
}

// The overload with an error code does not throw on a file system error; such an error gives
// false, the same as a missing file. Symbolic links are followed, so a link to a regular file
// counts.
bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why the summary can't be written at `path`, found before anything plays by making a file beside
// it; none when it can. A name that is there and not a regular file is written to as it is.
std::optional<std::string> stats_file_unwritable(const std::string& name) {
    const std::filesystem::path path = ordwell::path_from_utf8(name);
    std::error_code ec;
    // status follows symbolic links, so a link to a directory is refused as a directory.
    const auto kind = std::filesystem::status(path, ec).type();
    if (kind == std::filesystem::file_type::directory)
        return std::make_error_code(std::errc::is_a_directory).message();
    // Something like a terminal or a pipe has no neighbour file to try, so it is accepted without
    // a test. When the status could not be read, `ec` is set and the trial below finds the reason.
    if (kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::regular && !ec)
        return std::nullopt;
    auto fresh = platform::create_fresh_file(path);
    if (!fresh)
        return fresh.error().message();
    // Closed before the name is removed, because some platforms refuse to remove a file that is
    // open. The result of the removal is not reported: the trial itself has succeeded by then.
    fresh->handle.reset();
    std::filesystem::remove(fresh->name, ec);
    return std::nullopt;
}

// Why `stdin` can't be used as the settings say; none when it can.
std::optional<std::string> stdin_conflict(const PacelyConfig& cfg) {
    if (!cfg.stdin_use)
        return std::nullopt;
    // Each case names the settings that would supply the same stream a second time. With "out",
    // err and err_path stay free, so standard input can play on one stream while a file plays on
    // the other; "cast" takes both streams, so it excludes all five.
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
std::optional<std::string> pause_plan_error(const PacelyConfig& cfg) {
    // Both would set the same schedule, and neither has precedence.
    if (cfg.rate && cfg.byte_rate)
        return "rate and byte_rate can't both be given";
    // The stamps are written by the replay of lines, which a recording's playback is not.
    if (cfg.stamp && (cfg.cast || cfg.stdin_use == StdinUse::Cast))
        return "stamp can't be combined with cast or stdin \"cast\"";
    if (cfg.stamp && cfg.time_from)
        return "stamp can't be combined with time_from";
    // A log's stamps set its pace, which a rate or a shape of pauses would contradict.
    if (cfg.time_from &&
        (cfg.rate || cfg.byte_rate || cfg.pause || cfg.burst != 1 || cfg.stats_file ||
         cfg.stats_print || cfg.shard || cfg.stdin_use == StdinUse::Out))
        return "time_from can't be combined with rate, byte_rate, pause, burst, stats_file, "
               "stats_print, shard or stdin \"out\"";
    if (!cfg.pause)
        return std::nullopt;
    const PauseSettings& p = *cfg.pause;
    const bool paced = cfg.rate || cfg.byte_rate;
    const std::string dist = "pause.dist " + std::string(name_of(p.dist));
    // With a rate, the parameter that places the distribution comes from the rate.
    struct Needs {
        // `place` is the parameter that sets where the distribution lies, `spread` the one that
        // sets how wide it is. A null pointer means the distribution has no such parameter to
        // check.
        std::optional<double> PauseSettings::*place;
        std::string_view place_name;
        std::optional<double> PauseSettings::*spread;
        std::string_view spread_name;
    };
    Needs needs{nullptr, {}, nullptr, {}};
    switch (p.dist) {
    // Leaves both pointers null, so none of the checks below applies and no parameter is demanded.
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
    // With a rate, the place parameter is forbidden; without one, it is required. For an
    // exponential pause, a mean beside a rate fails here, and no mean without a rate fails in the
    // next check.
    if (needs.place != nullptr && paced && p.*needs.place)
        return dist + " takes no pause." + std::string(needs.place_name) +
               " with a rate, which sets the mean";
    if (needs.place != nullptr && !paced && !(p.*needs.place))
        return dist + " needs pause." + std::string(needs.place_name);
    // Required with a rate as well as without, because a rate fixes only the mean and says nothing
    // of the width.
    if (needs.spread != nullptr && !(p.*needs.spread))
        return dist + " needs pause." + std::string(needs.spread_name);
    // The check before this one has already returned when the shape is missing, so it can be
    // dereferenced. A Pareto distribution's mean is shape * min / (shape - 1), which is finite
    // only for a shape above 1: shape 2 gives 2 * min, and no min could make shape 1 match a rate.
    if (p.dist == PauseDist::Pareto && paced && *p.shape <= 1)
        return "pause.shape must be above 1 with a rate, for the gaps to have a mean";
    return std::nullopt;
}

// Why the `to` target can't be used as the settings say; none when it can.
std::optional<std::string> target_error(const PacelyConfig& cfg) {
    // Applies to file targets alone, as rotation renames, copies or creates files. Without a
    // target the lines go to the stream, where there is nothing to rotate.
    if (cfg.rotate && (!cfg.to || cfg.to->kind != TargetKind::File))
        return "rotate needs a file: target in to";
    if (cfg.to && (cfg.cast || cfg.stdin_use == StdinUse::Cast))
        return "to can't be combined with cast, whose recording holds both streams";
    // One connection can carry standard input; several would each need to read it from the start.
    if (cfg.connections > 1 && cfg.stdin_use)
        return "connections can't be combined with stdin, which is read once";
    return std::nullopt;
}

} // namespace

// Gives the bounds lower first and leaves the member as it was, so the caller has to store the
// result. [500, 100] gives 100 and 500, equal bounds are kept as they are, and no delay gives
// none.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
PacelyConfig::validate_and_sort_delay() const {
    if (!delay)
        return std::nullopt;
    const auto [first, second] = *delay;
    if (first > second)
        return std::pair{second, first};
    return std::pair{first, second};
}

// Boost.JSON finds this overload by its tag type when a value is converted to PacelyConfig. It
// gives errors back as a result instead of throwing. A key that no line below reads is not
// reported here.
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
    // Passed without nullable, so a null here is a wrong form, and leaving the key out is the way
    // to get the default. The same holds for other lines that hand a non-optional reader over
    // directly.
    read("delay_min", cfg.delay_min, read_unsigned);
    read("delay_max", cfg.delay_max, read_unsigned);
    read("seed", cfg.seed, read_seed);
    read("exit_status", cfg.exit_status, read_exit_status);
    read("speed", cfg.speed, read_speed);
    read("max_wait", cfg.max_wait, read_max_wait);
    read("repeat", cfg.repeat, nullable(std::uint64_t{1}, read_unsigned));
    // The template argument is written out because an array does not convert to a span while the
    // type is being deduced.
    read("schedule", cfg.schedule, nullable(Schedule::Counted, choice<Schedule>(schedules)));
    read("stop_after", cfg.stop_after, read_optional_unsigned);
    read("stop_signal", cfg.stop_signal, read_stop_signal);
    read("term_delay", cfg.term_delay, read_optional_unsigned);
    read("term_exit_status", cfg.term_exit_status, read_optional_status);
    read("cast", cfg.cast, read_optional_text);
    read("interactive", cfg.interactive, nullable(false, read_bool));
    read("input_match", cfg.input_match,
         nullable(InputMatch::Exact, choice<InputMatch>(input_matches)));
    // Shares max_wait's reader: null for none, otherwise a finite number of milliseconds above 0.
    read("input_timeout", cfg.input_timeout, read_max_wait);
    read("prompt", cfg.prompt, nullable(Prompt::Stdin, choice<Prompt>(prompts)));
    read("pty_playback", cfg.pty_playback,
         nullable(PtyPlayback::Raw, choice<PtyPlayback>(pty_playbacks)));
    read("rate", cfg.rate, read_rate);
    read("byte_rate", cfg.byte_rate, read_rate);
    read("late", cfg.late, nullable(Late::Shift, choice<Late>(lates)));
    read("pause", cfg.pause, read_pause);
    read("burst", cfg.burst, nullable(std::uint64_t{1}, read_burst));
    read("stats_file", cfg.stats_file, read_optional_text);
    read("stats_print", cfg.stats_print, nullable(false, read_bool));
    read("shard", cfg.shard_text, read_optional_text);
    read("split", cfg.split, nullable(ShardSplit::None, choice<ShardSplit>(splits)));
    read("start_at", cfg.start_at_text, read_start_at);
    read("max_start_skew_ms", cfg.max_start_skew_ms, read_optional_unsigned);
    read("to", cfg.to, read_to);
    // Keeps the target as the user wrote it, beside the parsed form; check_settings passes it to
    // open_target and puts it in the warning for an insecure connection.
    if (const value* to = jv.get_object().if_contains("to"); to != nullptr && to->is_string())
        cfg.to_text = std::string(to->get_string());
    read("rotate", cfg.rotate, read_rotate);
    read("connections", cfg.connections, nullable(std::uint64_t{1}, read_at_least_one));
    // These fields belong to the network options, and their readers are given without nullable. A
    // null therefore reaches the reader itself, and for framing, retry or batch_lines that is a
    // wrong form.
    NetworkOptions& net = cfg.network;
    read("framing", net.framing, choice<Framing>(framings));
    read("retry", net.retry, read_retry);
    read("max_datagram", net.datagram.max_datagram, read_at_least_one);
    read("truncate_datagrams", net.datagram.truncate_datagrams, read_bool);
    read("batch_lines", net.batch_lines, read_at_least_one);
    read("batch_ms", net.batch_ms, read_unsigned);
    read("headers", net.headers, read_headers);
    read("content_type", net.content_type, read_text);
    read("ca_file", net.tls.ca_file, read_text);
    read("insecure", net.tls.insecure, read_bool);
    read("client_cert", net.tls.client_cert, read_text);
    read("client_key", net.tls.client_key, read_text);
    read("stdin", cfg.stdin_use, optional_choice<StdinUse>(stdin_uses));
    read("time_from", cfg.time_from, read_time_from);
    read("time_rewrite", cfg.time_rewrite, read_time_rewrite);
    read("script_format", cfg.script_format, nullable(ScriptFormat::First, read_script_format));
    read("stamp", cfg.stamp, read_stamp);
    // The field alone can't show whether a status equal to the default was asked for, so the
    // presence of the key is recorded as well.
    cfg.exit_status_given = jv.get_object().contains("exit_status");
    // Has to come before lone_setting, which compares the document with the fields just read and
    // would blame the wrong setting if some had been skipped after a failure.
    if (read.failure())
        return read.failure();
    if (const auto lone = lone_setting(jv.get_object(), cfg))
        return ordwell::reading_error(*lone);
    return cfg;
}

std::vector<ChoiceSetting> choice_settings() {
    // Generic, because each table has its own element type. The views point at the names in the
    // tables, which last as long as the program, so the result may be kept after the call.
    const auto names = [](auto&& choices) {
        std::vector<std::string_view> all;
        for (const auto& c : choices)
            all.push_back(c.name);
        return all;
    };
    return {{"schedule", names(schedules)}, {"input_match", names(input_matches)},
            {"late", names(lates)},         {"pause.dist", names(pause_dists)},
            {"stdin", names(stdin_uses)},   {"prompt", names(prompts)},
            {"split", names(splits)},       {"pty_playback", names(pty_playbacks)}};
}

// Finds the first setting that takes a value but was left with none, in the order of
// settings_taking_a_value. An option that was not given at all is passed over.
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
        // With nothing after the option, the short message says all there is to say. Otherwise the
        // text that followed is quoted, since it was probably meant as the value.
        if (!after)
            return text;
        text += "; " + ordwell::quoted(*after) + " was read as an option; ";
        // For the three settings that name a file to play, a lone "-" points to standard input, so
        // the advice differs: with out it suggests "stdin": "out". For another setting, or other
        // text, the advice is to give the value in the settings file.
        if (*after == "-" && (name == "out" || name == "err" || name == "cast"))
            text += "to read standard input, put \"stdin\": \"" + name + "\" in the settings file";
        else
            text += "a value starting with \"-\" goes in the settings file";
        return text;
    }
    return std::nullopt;
}

// Turns the shard text into cfg.shard, or gives the reason it can't be used. The field is set
// after the last check, so a failure leaves `cfg` as it was. `environment` is called only for
// "auto".
std::optional<std::string> resolve_shard(PacelyConfig& cfg, EnvironmentValue environment) {
    if (!cfg.shard_text) {
        // Lines can't be shared out without knowing which share is this run's. Without a shard and
        // without this split there is nothing to resolve.
        if (cfg.split == ShardSplit::Lines)
            return "split \"lines\" needs shard";
        return std::nullopt;
    }
    const auto shard = *cfg.shard_text == "auto"
                           ? shard_from_environment(environment("JOB_COMPLETION_INDEX"),
                                                    environment("PACELY_SHARDS"))
                           : parse_shard(*cfg.shard_text);
    if (!shard)
        return "shard " + pacely::quoted(*cfg.shard_text) + ": " + shard.error();
    // A recording is one program's answer; there is no share of it to play.
    if (cfg.cast || cfg.stdin_use == StdinUse::Cast)
        return "shard can't be combined with cast";
    if (cfg.split == ShardSplit::Lines && cfg.stdin_use)
        return "split \"lines\" can't be combined with stdin, which is read once as it comes";
    cfg.shard = *shard;
    return std::nullopt;
}

// Turns the start_at text into one instant in nanoseconds since the Unix epoch, measured against
// the time passed in. "+1500" gives now_unix_ns + 1,500,000,000. The field is set only at the end,
// when the instant has passed the limits on lateness.
std::optional<std::string> resolve_start_at(PacelyConfig& cfg, std::int64_t now_unix_ns) {
    if (!cfg.start_at_text) {
        if (cfg.max_start_skew_ms)
            return "max_start_skew_ms needs start_at";
        return std::nullopt;
    }
    const std::string& text = *cfg.start_at_text;
    std::int64_t at = 0;
    if (text.starts_with('+')) {
        std::uint64_t ms = 0;
        const auto* end = text.data() + text.size();
        // from_chars takes no blanks and no second sign for an unsigned number and stops at the
        // first character that is no digit. So "+5s" leaves r.ptr short of the end, and "++5"
        // fails outright.
        const auto r = std::from_chars(text.data() + 1, end, ms);
        // A day ahead is far beyond any start a job waits for.
        if (text.size() == 1 || r.ec != std::errc{} || r.ptr != end || ms > 86'400'000)
            return "start_at " + pacely::quoted(text) +
                   ": expected +MS, at most a day, or an RFC 3339 time";
        // The limit of a day above keeps this product at 86,400,000 * 1,000,000 = 8.64e13 at most,
        // far inside 64 bits.
        at = now_unix_ns + static_cast<std::int64_t>(ms) * 1'000'000;
    } else if (const auto zoned = parse_rfc3339(text)) {
        at = zoned->instant_ns;
    } else {
        return "start_at " + pacely::quoted(text) + ": expected +MS or an RFC 3339 time";
    }
    // Negative when the start is still ahead. The division drops the fraction, so a start missed
    // by 999,999 ns counts as 0 ms late and passes even a max_start_skew_ms of 0.
    const std::int64_t late_ms = (now_unix_ns - at) / 1'000'000;
    // The sign is tested before the cast, or a start in the future would turn into a huge unsigned
    // lateness and be refused. The limit itself is allowed: with 200, a start 200 ms past still
    // runs.
    if (cfg.max_start_skew_ms && late_ms > 0 &&
        static_cast<std::uint64_t>(late_ms) > *cfg.max_start_skew_ms)
        return "start_at " + pacely::quoted(text) + " was " + std::to_string(late_ms) +
               " ms ago, more than max_start_skew_ms (" + std::to_string(*cfg.max_start_skew_ms) +
               ")";
    // A start a day past is no retried shard joining late but a stale setting.
    if (late_ms > 86'400'000)
        return "start_at " + pacely::quoted(text) + " is more than a day past";
    cfg.start_at_unix_ns = at;
    return std::nullopt;
}

// Looks at the raw document, so it can be asked without a PacelyConfig. A document that is no
// object gives false here, and tag_invoke reports its wrong type.
boost::system::result<bool> wants_print_config(const boost::json::value& document) {
    const value* v =
        document.is_object() ? document.get_object().if_contains("print_config") : nullptr;
    if (v == nullptr)
        return false;
    return ordwell::SerBoolVisitor::read(*v, "print_config");
}

// Takes the configuration by value and gives it back completed, with paths, shard, start time,
// delay bounds and open targets filled in, or stops at the first reason not to run. Comparisons of
// settings come first where they can, and the target is opened last, so that a contradiction
// elsewhere is found before a host is contacted or a target file is made.
Checked<PacelyConfig> check_settings(PacelyConfig cfg) {
    if (const auto conflict = stdin_conflict(cfg))
        return applying(*conflict);
    // Comes before pause_plan_error, which refuses time_from beside a resolved shard.
    if (const auto wrong = resolve_shard(cfg, platform::environment_value))
        return applying(*wrong);
    if (const auto wrong =
            resolve_start_at(cfg, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()))
        return applying(*wrong);
    if (cfg.cast) {
        // The recording holds both streams; a file beside it would be left unplayed.
        if (cfg.out || cfg.err || cfg.out_path || cfg.err_path)
            return applying("cast can't be combined with out or err");
        auto cast_path = valid_path(*cfg.cast);
        if (!cast_path)
            return cast_path.error();
        cfg.cast_path = std::move(*cast_path);
        // The header is loaded only to find out that it can be; the result is dropped here, so an
        // unreadable recording fails the start-up.
        if (const auto header = load_cast_header(*cfg.cast_path); !header)
            return StartupError{"Error loading recording: " + header.error().text()};
    }
    if (cfg.prompt == Prompt::Tty) {
        if (!cfg.interactive)
            return applying("prompt \"tty\" needs interactive, whose turns it reads");
        // Opened and closed again at once, to say so before anything plays.
        if (const auto terminal = platform::TerminalInput::open(); !terminal)
            return applying("prompt \"tty\": no controlling terminal (" +
                            ordwell::os_error_text(terminal.error()) + ")");
    }
    // A valid `out` replaces out_path, so the plain setting wins when both are given. The same
    // holds for err below.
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
    // A delay pair overrides delay_min and delay_max, and it comes back sorted, so the test for an
    // empty range is needed only without it: "delay": [500, 100] plays, while delay_min 500 with
    // delay_max 100 is refused.
    if (const auto bounds = cfg.validate_and_sort_delay()) {
        cfg.delay_min = bounds->first;
        cfg.delay_max = bounds->second;
    } else if (cfg.delay_min > cfg.delay_max) {
        // No pause can be drawn from an empty range; better to say so before anything plays.
        return applying("delay_min (" + std::to_string(cfg.delay_min) +
                        ") is greater than delay_max (" + std::to_string(cfg.delay_max) + ")");
    }
    if (const auto wrong = pause_plan_error(cfg))
        return applying(*wrong);
    // Tested before the name becomes a path, because the OS ends a name at a NUL and the trial
    // would then be made for a different name.
    if (cfg.stats_file &&
        (cfg.stats_file->empty() || cfg.stats_file->find('\0') != std::string::npos))
        return StartupError{"Invalid file path: " + pacely::quoted(*cfg.stats_file)};
    // Leaves no file behind on success: the trial file is made and removed, and an existing
    // summary is not written to.
    if (cfg.stats_file)
        if (const auto reason = stats_file_unwritable(*cfg.stats_file))
            return StartupError{"Error writing stats_file " + pacely::quoted(*cfg.stats_file) +
                                ": " + *reason};
    if (const auto wrong = target_error(cfg))
        return applying(*wrong);
    if (cfg.to) {
        // Each connection holds a socket, and may hold its input open: a user asking for
        // thousands expects the soft limit raised, as far as the hard one lets.
        if (cfg.connections > 1) {
            // The first figure is what the run can't do without, the request adds room for one
            // input file per connection. For 1000 connections, 1064 are needed and 2064 asked for;
            // a limit of 1500 after raising is still enough to go on.
            const std::uint64_t least = cfg.connections + open_files_spare;
            if (const auto limit = platform::raise_open_files(least + cfg.connections);
                limit < least)
                return applying("connections " + std::to_string(cfg.connections) + " needs " +
                                std::to_string(least) + " open files; the limit is " +
                                std::to_string(limit));
        }
        // Opened now, so that a host not found or a file that can't be made stops the run
        // before anything plays.
        for (std::uint64_t i = 0; i < cfg.connections; ++i) {
            // One sink for each connection, kept in the order opened. The first failure ends the
            // start-up with that sink's reason, even when earlier connections were made.
            auto sink = open_target(cfg.to_text, *cfg.to, TargetOptions{cfg.rotate, cfg.network});
            if (!sink)
                return applying(sink.error());
            cfg.target_sinks.push_back(std::move(*sink));
        }
        // Written once, however many connections there are, and only when the target could be
        // opened. The write's result is dropped on purpose, so a standard error that can't be
        // written to does not stop the run.
        if (cfg.network.tls.insecure)
            (void)platform::write_all(platform::StdStream::Err,
                                      insecure_warning(cfg.to_text) + "\n");
    }
    return cfg;
}

// Accepts only an existing regular file, or a link to one; an empty text, a directory and a pipe
// are refused. The message quotes the input as given, not the converted path.
Checked<std::filesystem::path> valid_path(std::string_view input) {
    std::filesystem::path path = ordwell::path_from_utf8(input);
    // The OS stops a name at a NUL, so the check would see another file than the one written.
    const bool has_nul = input.find('\0') != std::string_view::npos;
    // A path also converts to the error's text, so the value is named as such.
    if (!input.empty() && !has_nul && names_regular_file(path))
        return Checked<std::filesystem::path>(boost::system::in_place_value, std::move(path));
    return StartupError{"Invalid file path: " + quoted(input)};
}

// Boost.System calls this, found by the error's type, when value() is asked of a result that holds
// a StartupError. The exception's what() is then the line that would have been reported.
void throw_exception_from_error(const StartupError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.line), loc);
}

} // namespace pacely
