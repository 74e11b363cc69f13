/*
 * Follows a settings record from JSON text to values ready for use, checking the result or the
 * exact message at each stage. Most tests go through read, which turns a text into a PacelyConfig
 * or an error description. Others hand a record to check_settings, which tests files and
 * combinations and returns a checked copy, or to resolve_shard and resolve_start_at, which
 * complete a record in place. The details of a reading error are kept outside the result, so they
 * are cleared before a reading whose message matters. Options given without a value are tested on
 * a parsed command line instead of JSON.
 */
#include "settings/configuration.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

namespace pacely {
namespace {

using Pair = std::pair<std::uint64_t, std::uint64_t>;

// The record read from a JSON text, or the description of why it can't be.
struct Read {
    // Empty when the reading failed, and then error holds the message. After a successful reading
    // error is empty, so tests can stream it into an assertion without checking first.
    std::optional<PacelyConfig> cfg;
    std::string error;
};

// The text has to be well-formed JSON, since boost::json::parse throws on a syntax error. What
// comes back in error is therefore about the form of a setting and not about the JSON itself.
Read read(std::string_view json) {
    const boost::json::value document = boost::json::parse(json);
    // Details left by an earlier reading could otherwise colour this one's message, as they
    // outlive the call that recorded them.
    ordwell::clear_reading_error();
    auto record = boost::json::try_value_to<PacelyConfig>(document);
    // The message is turned into a string here, before another call to read clears the details it
    // is built from.
    if (!record)
        return {std::nullopt, ordwell::reading_error_text(record.error())};
    return {std::move(*record), {}};
}

// One refused text with its whole message, compared character for character. Both views point at
// string literals, which lets the tables be constexpr.
struct WrongForm {
    std::string_view json;
    std::string_view error;
};

// Messages start with the path to the bad value, so [1, -2] is reported at delay[1], while a wrong
// array length is reported at delay. Number rules differ by key: delay_min refuses even 100.0,
// while seed takes whole floats below 2^53. The value 18446744073709551616 is 2^64, one past the
// unsigned range, so it is parsed as floating point and named as such. For stop_signal, a real
// signal is still refused if it doesn't end a process, as with STOP or 17, which is SIGCHLD on
// common Linux platforms.
constexpr WrongForm wrong_forms[] = {
    {R"({"delay": [100]})",
     "delay: expected an array of two unsigned integers or null, found an array of 1 element"},
    {R"({"delay": [1, 2, 3]})",
     "delay: expected an array of two unsigned integers or null, found an array of 3 elements"},
    {R"({"delay": "100,200"})",
     R"(delay: expected an array of two unsigned integers or null, found the string "100,200")"},
    {R"({"delay": [1, -2]})", "delay[1]: expected an unsigned integer, found the integer -2"},
    {R"({"delay": [1.5, 2]})",
     "delay[0]: expected an unsigned integer, found the floating-point number 1.5"},
    {R"({"delay": [null, 2]})", "delay[0]: expected an unsigned integer, found null"},
    {R"({"delay_min": -1})", "delay_min: expected an unsigned integer, found the integer -1"},
    {R"({"delay_min": 2.5})",
     "delay_min: expected an unsigned integer, found the floating-point number 2.5"},
    {R"({"delay_min": 100.0})",
     "delay_min: expected an unsigned integer, found the floating-point number 100.0"},
    {R"({"delay_min": 1e3})",
     "delay_min: expected an unsigned integer, found the floating-point number 1000.0"},
    {R"({"delay_min": "100"})",
     R"(delay_min: expected an unsigned integer, found the string "100")"},
    {R"({"delay_min": true})", "delay_min: expected an unsigned integer, found the boolean true"},
    {R"({"delay_max": null})", "delay_max: expected an unsigned integer, found null"},
    {R"({"delay_max": 18446744073709551616})", "delay_max: expected an unsigned integer, found the "
                                               "floating-point number 18446744073709551616.0"},
    {R"({"out": 123})", "out: expected a string or null, found the integer 123"},
    {R"({"out_path": ["a"]})", "out_path: expected a string or null, found an array of 1 element"},
    {R"({"err": false})", "err: expected a string or null, found the boolean false"},
    {R"({"err_path": {}})", "err_path: expected a string or null, found an object"},
    // Keys are read in the record's order, so the first wrong one is reported.
    {R"({"delay_max": "x", "out": 1})", "out: expected a string or null, found the integer 1"},
    {R"([])", "expected struct PacelyConfig, found an array of 0 elements"},
    // Each choice names every name it takes.
    {R"({"schedule": "wall"})",
     R"(schedule: expected "counted" or "clock", found the string "wall")"},
    {R"({"cast": "a.cast", "interactive": true, "input_match": 1})",
     R"(input_match: expected "exact", "line" or "any", found the integer 1)"},
    {R"({"rate": 5, "late": "Shift"})",
     R"(late: expected "shift" or "catch_up", found the string "Shift")"},
    {R"({"stdin": "in"})", R"(stdin: expected "out", "err" or "cast", found the string "in")"},
    {R"({"pause": {"dist": "poisson"}})",
     R"(pause.dist: expected one of "uniform", "constant", "exponential", "normal", )"
     R"("lognormal" or "pareto", found the string "poisson")"},
    {R"({"pause": {}})", R"(pause.dist: missing, expected one of "uniform", "constant", )"
                         R"("exponential", "normal", "lognormal" or "pareto")"},
    // A setting that acts only beside another is refused without it, naming both.
    {R"({"interactive": true})", "interactive needs cast, the recording whose turns it plays"},
    {R"({"late": "catch_up", "pause": {"dist": "exponential", "mean": 5}})",
     "late needs rate or byte_rate, whose schedule it keeps"},
    {R"({"cast": "a.cast", "input_match": "line"})",
     "input_match needs interactive, whose turns it matches"},
    {R"({"cast": "a.cast", "interactive": false, "input_timeout": 5})",
     "input_timeout needs interactive, whose turns it waits for"},
    {R"({"term_exit_status": 3})", "term_exit_status needs term_delay, whose end it gives"},
    {R"({"seed": -1})", "seed: expected an unsigned integer, found the integer -1"},
    // A float is taken only where it is exact: whole and below 2^53.
    {R"({"seed": 9007199254740992.0})",
     "seed: expected an unsigned integer (one of 2^53 or more goes in the settings file), found "
     "the floating-point number 9007199254740992.0"},
    {R"({"seed": 1.5})", "seed: expected an unsigned integer (one of 2^53 or more goes in the "
                         "settings file), found the floating-point number 1.5"},
    {R"({"seed": "42"})", R"(seed: expected an unsigned integer, found the string "42")"},
    {R"({"exit_status": 256})",
     "exit_status: expected an integer from 0 to 255, found the integer 256"},
    {R"({"exit_status": -1})",
     "exit_status: expected an integer from 0 to 255, found the integer -1"},
    {R"({"exit_status": 3.0})",
     "exit_status: expected an integer from 0 to 255, found the floating-point number 3.0"},
    {R"({"exit_status": "3"})",
     R"(exit_status: expected an integer from 0 to 255, found the string "3")"},
    {R"({"exit_status": null})", "exit_status: expected an integer from 0 to 255, found null"},
    {R"({"exit_status": 18446744073709551615})",
     "exit_status: expected an integer from 0 to 255, found the integer 18446744073709551615"},
    // A non-finite speed can only arrive as a string, from an option such as --speed inf. The
    // message names what was found, as the others do.
    {R"({"speed": 0})", "speed must be a positive number, found the integer 0"},
    {R"({"speed": 0.0})", "speed must be a positive number, found the floating-point number 0.0"},
    {R"({"speed": -0.0})", "speed must be a positive number, found the floating-point number -0.0"},
    {R"({"speed": -2})", "speed must be a positive number, found the integer -2"},
    {R"({"speed": -1e-300})",
     "speed must be a positive number, found the floating-point number -1e-300"},
    {R"({"speed": "inf"})", R"(speed must be a positive number, found the string "inf")"},
    {R"({"speed": "nan"})", R"(speed must be a positive number, found the string "nan")"},
    {R"({"speed": "2"})", R"(speed must be a positive number, found the string "2")"},
    {R"({"speed": null})", "speed must be a positive number, found null"},
    {R"({"speed": [2]})", "speed must be a positive number, found an array of 1 element"},
    // The controls.
    {R"({"max_wait": 0})",
     "max_wait: expected a number of milliseconds above 0, found the integer 0"},
    {R"({"max_wait": -0.5})",
     "max_wait: expected a number of milliseconds above 0, found the floating-point number -0.5"},
    {R"({"max_wait": "200"})",
     R"(max_wait: expected a number of milliseconds above 0, found the string "200")"},
    {R"({"repeat": -1})", "repeat: expected an unsigned integer, found the integer -1"},
    {R"({"repeat": 2.0})",
     "repeat: expected an unsigned integer, found the floating-point number 2.0"},
    {R"({"schedule": "Clock"})",
     R"(schedule: expected "counted" or "clock", found the string "Clock")"},
    {R"({"schedule": 1})", R"(schedule: expected "counted" or "clock", found the integer 1)"},
    {R"({"stop_after": "100"})",
     R"(stop_after: expected an unsigned integer, found the string "100")"},
    {R"({"term_delay": -300})", "term_delay: expected an unsigned integer, found the integer -300"},
    {R"({"stop_signal": "TERMINATE"})", "stop_signal: expected the name or number of a signal that "
                                        R"(ends a process, found the string "TERMINATE")"},
    {R"({"stop_signal": "SIG"})", "stop_signal: expected the name or number of a signal that ends "
                                  R"(a process, found the string "SIG")"},
    {R"({"stop_signal": "STOP"})", "stop_signal: expected the name or number of a signal that "
                                   R"(ends a process, found the string "STOP")"},
    {R"({"stop_signal": 17})", "stop_signal: expected the name or number of a signal that ends a "
                               "process, found the integer 17"},
    {R"({"stop_signal": 0})", "stop_signal: expected the name or number of a signal that ends a "
                              "process, found the integer 0"},
    {R"({"stop_signal": 65})", "stop_signal: expected the name or number of a signal that ends a "
                               "process, found the integer 65"},
    {R"({"stop_signal": -9})", "stop_signal: expected the name or number of a signal that ends a "
                               "process, found the integer -9"},
    {R"({"stop_signal": 9.0})", "stop_signal: expected the name or number of a signal that ends a "
                                "process, found the floating-point number 9.0"},
    {R"({"term_exit_status": 256})",
     "term_exit_status: expected an integer from 0 to 255, found the integer 256"},
    {R"({"term_exit_status": "0"})",
     R"(term_exit_status: expected an integer from 0 to 255, found the string "0")"},
    {R"({"interactive": "maybe"})", R"(interactive: expected a boolean or a string representing )"
                                    R"(a boolean, found the string "maybe")"},
    {R"({"input_match": "lines"})",
     R"(input_match: expected "exact", "line" or "any", found the string "lines")"},
    {R"({"input_timeout": 0})",
     "input_timeout: expected a number of milliseconds above 0, found the integer 0"},
};

// Rewording a message breaks the matching row, as the text is part of what is tested. The checks
// are EXPECTs that print the JSON, so one bad row doesn't hide those after it.
TEST(ReadingPacelyConfig, WrongFormsNameKeyExpectedAndFound) {
    for (const auto& c : wrong_forms) {
        const Read got = read(c.json);
        EXPECT_FALSE(got.cfg) << c.json;
        EXPECT_EQ(got.error, c.error) << c.json;
    }
}

TEST(ReadingPacelyConfig, MissingKeysAndNullAreAbsent) {
    // Both texts must give the same record. The second holds just keys for which null means
    // absent; delay_max is left out because null is refused there, as the table of wrong forms
    // shows.
    for (const auto json : {R"({})", R"({"out": null, "out_path": null, "err": null,
                                        "err_path": null, "delay": null})"}) {
        const Read got = read(json);
        ASSERT_TRUE(got.cfg) << got.error;
        EXPECT_EQ(got.cfg->out, std::nullopt);
        EXPECT_EQ(got.cfg->out_path, std::nullopt);
        EXPECT_EQ(got.cfg->err, std::nullopt);
        EXPECT_EQ(got.cfg->err_path, std::nullopt);
        EXPECT_EQ(got.cfg->delay, std::nullopt);
        // The bounds are plain numbers with a default of 0, unlike the pair, which is optional. A
        // record therefore can't tell a bound written as 0 from one left out.
        EXPECT_EQ(got.cfg->delay_min, 0U);
        EXPECT_EQ(got.cfg->delay_max, 0U);
        EXPECT_EQ(got.cfg->seed, std::nullopt);
        EXPECT_EQ(got.cfg->exit_status, 0);
        EXPECT_EQ(got.cfg->speed, 1.0);
    }
}

// Covers the edges of the accepted ranges: the largest 64-bit seed, exit statuses 0 and 255, and
// speeds from 1e-300 up to an integer of full 64-bit width. The float seeds 3000000000.0 and
// 4294967296.0 lie beyond 32 signed and 32 unsigned bits, so a narrower conversion on the way
// would show. The last row holds a print_config that wants_print_config refuses, yet reading the
// record succeeds.
TEST(ReadingPacelyConfig, SeedExitStatusAndSpeed) {
    const struct {
        std::string_view json;
        std::optional<std::uint64_t> seed;
        int exit_status;
        double speed;
    } cases[] = {
        {R"({"seed": 0, "exit_status": 0, "speed": 1})", 0, 0, 1.0},
        {R"({"seed": 18446744073709551615, "exit_status": 255, "speed": 0.5})",
         18446744073709551615ULL, 255, 0.5},
        {R"({"seed": null, "exit_status": 3, "speed": 2.5})", std::nullopt, 3, 2.5},
        {R"({"seed": 3000000000.0})", 3000000000ULL, 0, 1.0},
        {R"({"seed": 4294967296.0})", 4294967296ULL, 0, 1.0},
        {R"({"speed": 1e-300})", std::nullopt, 0, 1e-300},
        {R"({"speed": 18446744073709551615})", std::nullopt, 0, 18446744073709551615.0},
        {R"({"print_config": "maybe"})", std::nullopt, 0, 1.0},
    };
    for (const auto& c : cases) {
        const Read got = read(c.json);
        // An ASSERT, because the lines below dereference cfg, which is undefined when the optional
        // is empty.
        ASSERT_TRUE(got.cfg) << c.json << ": " << got.error;
        EXPECT_EQ(got.cfg->seed, c.seed) << c.json;
        EXPECT_EQ(got.cfg->exit_status, c.exit_status) << c.json;
        EXPECT_EQ(got.cfg->speed, c.speed) << c.json;
    }
}

TEST(ReadingPacelyConfig, ControlsDefaultsAndValues) {
    // For these three keys null reads the same as a missing key. The record is kept for the whole
    // test, and its interactive and input defaults are checked further down.
    const Read none = read(R"({"max_wait": null, "stop_signal": null, "term_delay": null})");
    ASSERT_TRUE(none.cfg) << none.error;
    EXPECT_EQ(none.cfg->max_wait, std::nullopt);
    EXPECT_EQ(none.cfg->repeat, 1U);
    EXPECT_EQ(none.cfg->schedule, Schedule::Counted);
    EXPECT_EQ(none.cfg->stop_after, std::nullopt);
    EXPECT_EQ(none.cfg->stop_signal, std::nullopt);
    EXPECT_EQ(none.cfg->term_delay, std::nullopt);
    EXPECT_EQ(none.cfg->term_exit_status, std::nullopt);

    // The zeros are deliberate. A repeat of 0 must not fall back to the default of 1, and
    // stop_after and term_exit_status at 0 must count as given, which their optional types can
    // tell apart from absent.
    const Read got = read(R"({"max_wait": 0.25, "repeat": 0, "schedule": "clock",
                              "stop_after": 0, "stop_signal": "sigSegv", "term_delay": 300,
                              "term_exit_status": 0})");
    ASSERT_TRUE(got.cfg) << got.error;
    EXPECT_EQ(got.cfg->max_wait, 0.25);
    EXPECT_EQ(got.cfg->repeat, 0U);
    EXPECT_EQ(got.cfg->schedule, Schedule::Clock);
    EXPECT_EQ(got.cfg->stop_after, 0U);
    // Signal names are matched without regard to case and with or without the SIG prefix, so
    // "sigSegv" gives 11 just as "SEGV" would.
    EXPECT_EQ(got.cfg->stop_signal, 11);
    EXPECT_EQ(got.cfg->term_delay, 300U);
    EXPECT_EQ(got.cfg->term_exit_status, 0);

    EXPECT_FALSE(none.cfg->interactive);
    EXPECT_EQ(none.cfg->input_match, InputMatch::Exact);
    EXPECT_EQ(none.cfg->input_timeout, std::nullopt);
    // "true" is what the option alone gives.
    const Read talking = read(R"({"cast": "talk.cast", "interactive": "true", "input_match": "line",
                  "input_timeout": 2.5})");
    ASSERT_TRUE(talking.cfg) << talking.error;
    EXPECT_TRUE(talking.cfg->interactive);
    EXPECT_EQ(talking.cfg->input_match, InputMatch::Line);
    EXPECT_EQ(talking.cfg->input_timeout, 2.5);
    // late is refused without rate or byte_rate, so byte_rate is here to make the text acceptable.
    const Read paced = read(R"({"byte_rate": 10, "late": "catch_up"})");
    ASSERT_TRUE(paced.cfg) << paced.error;
    EXPECT_EQ(paced.cfg->late, Late::CatchUp);

    // Names and numbers end up as the same plain number. The expected values are Linux ones: RTMAX
    // is 64, the highest accepted, and 34 shows that a real-time signal can be given by number
    // too.
    const struct {
        std::string_view json;
        int number;
    } signals[] = {{R"({"stop_signal": "TERM"})", 15},  {R"({"stop_signal": "SIGKILL"})", 9},
                   {R"({"stop_signal": "abrt"})", 6},   {R"({"stop_signal": 1})", 1},
                   {R"({"stop_signal": "RTMAX"})", 64}, {R"({"stop_signal": 34})", 34}};
    for (const auto& c : signals) {
        const Read one = read(c.json);
        ASSERT_TRUE(one.cfg) << c.json << ": " << one.error;
        EXPECT_EQ(one.cfg->stop_signal, c.number) << c.json;
    }
}

constexpr WrongForm log_wrong_forms[] = {
    {R"j({"time_from": "Auto"})j",
     R"j(time_from: expected "auto" or an object with a regex and a )j"
     R"j(format (strings), found the string "Auto")j"},
    {R"j({"time_from": {"regex": "(?<ts>.*)"}})j",
     R"j(time_from: expected "auto" or an object with a regex and a format (strings), found an )j"
     R"j(object)j"},
    {R"j({"time_from": {"regex": "(?<ts>[", "format": "%F"}})j",
     "time_from.regex: the regex is not a valid ECMAScript regular expression"},
    {R"j({"time_from": {"regex": "^(\\d+)", "format": "%s"}})j",
     "time_from.regex: the regex has no (?<ts>...) group"},
    {R"j({"time_from": {"regex": "^(?<ts>\\d+)", "format": "%s %Q"}})j",
     R"(unknown directive "%Q" in time_from.format)"},
    {R"j({"time_from": {"regex": "^(?<ts>\\d+)", "format": "%s %"}})j",
     R"(unknown directive "%" in time_from.format)"},
    {R"j({"time_from": {"regex": "^(?<ts>\\d+)", "format": "%\u00e9%s"}})j",
     "unknown directive \"%\u00e9\" in time_from.format"},
    {R"j({"time_rewrite": "2024-01-02T03:04:05"})j",
     R"j(time_rewrite: expected "now" or an RFC 3339 time with its offset, found the string )j"
     R"j("2024-01-02T03:04:05")j"},
    {R"j({"time_rewrite": 0})j",
     R"j(time_rewrite: expected "now" or an RFC 3339 time with its offset, found the integer 0)j"},
    {R"j({"script_format": 3})j", "script_format: expected 1 or 2, found the integer 3"},
    {R"j({"script_format": "two"})j",
     R"j(script_format: expected 1 or 2, found the string "two")j"},
    {R"j({"stamp": "suffix"})j", R"j(stamp: expected an object, found the string "suffix")j"},
    {R"j({"stamp": {"form": "xml"}})j",
     R"j(stamp.form: expected "suffix" or "json", found the string "xml")j"},
    {R"j({"stamp": {"producer": 7}})j", "stamp.producer: expected a string, found the integer 7"},
    {R"j({"stamp": {"producer": ""}})j",
     R"j(stamp.producer: "" may hold only letters, digits, "-" and "_")j"},
    {R"j({"stamp": {"producer": "web/1"}})j",
     R"j(stamp.producer: "web/1" may hold only letters, digits, "-" and "_")j"},
};

// The same two checks as for the general table: no record may come back, and the message must
// match in full.
TEST(ReadingPacelyConfig, LogSettingsRefuseWrongForms) {
    for (const auto& c : log_wrong_forms) {
        const Read got = read(c.json);
        EXPECT_FALSE(got.cfg) << c.json;
        EXPECT_EQ(got.error, c.error) << c.json;
    }
}

// Absent, automatic and explicit forms of the log settings have to stay distinguishable in the
// record, since two of them are told apart by an empty member inside a present setting.
TEST(ReadingPacelyConfig, LogSettingsDefaultsAndValues) {
    const Read none = read(R"j({"time_from": null, "time_rewrite": null, "script_format": null})j");
    ASSERT_TRUE(none.cfg) << none.error;
    EXPECT_FALSE(none.cfg->time_from);
    EXPECT_FALSE(none.cfg->time_rewrite);
    EXPECT_EQ(none.cfg->script_format, ScriptFormat::First);

    const Read got = read(R"j({"time_from": "auto", "time_rewrite": "now", "script_format": 2})j");
    ASSERT_TRUE(got.cfg) << got.error;
    ASSERT_TRUE(got.cfg->time_from);
    // "auto" is stored as a present time_from whose regex is empty. Code that tests just for
    // presence can't tell it from a given regex.
    EXPECT_TRUE(got.cfg->time_from->regex.empty());
    ASSERT_TRUE(got.cfg->time_rewrite);
    // "now" is stored as a present time_rewrite without a start. A written time fills start
    // instead, as the third reading shows.
    EXPECT_FALSE(got.cfg->time_rewrite->start);
    EXPECT_EQ(got.cfg->script_format, ScriptFormat::Second);

    const Read given = read(R"j({"time_from": {"regex": "^(?<ts>\\S+)", "format": "%FT%T%z"},
                                "time_rewrite": "2030-01-01T00:00:00+01:00", "script_format": 1})j");
    ASSERT_TRUE(given.cfg) << given.error;
    EXPECT_EQ(given.cfg->time_from->regex, "^(?<ts>\\S+)");
    EXPECT_EQ(given.cfg->time_from->format, "%FT%T%z");
    // The offset is kept in seconds along with the time: +01:00 is 1 x 3600 = 3600.
    EXPECT_EQ(given.cfg->time_rewrite->start->offset_s, 3600);
    EXPECT_EQ(given.cfg->script_format, ScriptFormat::First);
}

// Null and an empty object mean different things here. Null leaves stamping off, while {} turns it
// on with the suffix form and no producer.
TEST(ReadingPacelyConfig, StampDefaultsAndValues) {
    const Read none = read(R"j({"stamp": null})j");
    ASSERT_TRUE(none.cfg) << none.error;
    EXPECT_FALSE(none.cfg->stamp);
    const Read bare = read(R"j({"stamp": {}})j");
    // Both levels are asserted in one condition, the record first, because reading stamp through
    // an empty cfg would be undefined.
    ASSERT_TRUE(bare.cfg && bare.cfg->stamp) << bare.error;
    EXPECT_EQ(bare.cfg->stamp->form, StampStyle::Suffix);
    EXPECT_FALSE(bare.cfg->stamp->producer);
    // The producer mixes upper and lower case, a digit, an underscore and a hyphen, so each kind
    // of character the refusal message allows is accepted, and its case is kept.
    const Read given = read(R"j({"stamp": {"form": "json", "producer": "Web_1-a"}})j");
    ASSERT_TRUE(given.cfg && given.cfg->stamp) << given.error;
    EXPECT_EQ(given.cfg->stamp->form, StampStyle::Json);
    EXPECT_EQ(given.cfg->stamp->producer, "Web_1-a");
}

// The value alone can't show whether exit_status was written, since 0 is also its default.
// exit_status_given carries that: {} gives false, and an explicit 0 gives true.
TEST(ReadingPacelyConfig, CastAndWhetherExitStatusIsGiven) {
    const struct {
        std::string_view json;
        std::optional<std::string> cast;
        bool exit_status_given;
    } cases[] = {
        {R"({})", std::nullopt, false},
        {R"({"cast": null, "exit_status": 0})", std::nullopt, true},
        {R"({"cast": "run.cast"})", "run.cast", false},
    };
    for (const auto& c : cases) {
        const Read got = read(c.json);
        ASSERT_TRUE(got.cfg) << c.json << ": " << got.error;
        EXPECT_EQ(got.cfg->cast, c.cast) << c.json;
        // Reading stores just the name of the recording. cast_path is filled by check_settings
        // once the file has been checked, so it must still be empty at this point.
        EXPECT_EQ(got.cfg->cast_path, std::nullopt) << c.json;
        EXPECT_EQ(got.cfg->exit_status_given, c.exit_status_given) << c.json;
    }
    EXPECT_EQ(read(R"({"cast": 5})").error, "cast: expected a string or null, found the integer 5");
}

// Rows without an expected value are those that must be refused. The numbers 0 and 1 and the
// string "1" count as booleans, but 2 doesn't. Null is refused as well, although a missing key
// simply means false.
TEST(WantsPrintConfig, ReadAsABoolean) {
    const struct {
        std::string_view json;
        std::optional<bool> wanted;
    } cases[] = {
        {R"({})", false},
        {R"({"print_config": true})", true},
        {R"({"print_config": "true"})", true},
        {R"({"print_config": "No"})", false},
        {R"({"print_config": "1"})", true},
        {R"({"print_config": false})", false},
        {R"({"print_config": 1})", true},
        {R"({"print_config": 0})", false},
        {R"({"print_config": 2})", std::nullopt},
        {R"({"print_config": null})", std::nullopt},
    };
    for (const auto& c : cases) {
        ordwell::clear_reading_error();
        const auto got = wants_print_config(boost::json::parse(c.json));
        // This tests whether a value is expected, not whether it is true, so rows expecting false
        // also take this branch and have their result compared.
        if (c.wanted) {
            ASSERT_TRUE(got) << c.json;
            EXPECT_EQ(*got, *c.wanted) << c.json;
        } else {
            ASSERT_FALSE(got) << c.json;
        }
    }
    // Cleared again because the refused rows above may have left details behind, and the message
    // is compared this time.
    ordwell::clear_reading_error();
    const auto bad = wants_print_config(boost::json::parse(R"({"print_config": "maybe"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(ordwell::reading_error_text(bad.error()),
              R"(print_config: expected a boolean or a string representing a boolean, found the )"
              R"(string "maybe")");
}

TEST(ReadingPacelyConfig, ReadsEveryFieldAndIgnoresOtherKeys) {
    // Keys are matched exactly, so "Out" with a number is an unknown key and not a badly formed
    // out. The unknown "tempo" and the "config" key don't stop the reading either. Where out and
    // out_path are both written, reading keeps them side by side; choosing between them is left to
    // check_settings.
    const Read got = read(R"({"out": "logs/app.log", "out_path": "other.log", "err": "s.txt",
                              "err_path": "e.txt", "delay": [300, 100], "delay_min": 5,
                              "delay_max": 18446744073709551615, "Out": 7, "tempo": [1],
                              "config": "settings.json"})");
    ASSERT_TRUE(got.cfg) << got.error;
    EXPECT_EQ(got.cfg->out, "logs/app.log");
    EXPECT_EQ(got.cfg->out_path, std::filesystem::path("other.log"));
    EXPECT_EQ(got.cfg->err, "s.txt");
    EXPECT_EQ(got.cfg->err_path, std::filesystem::path("e.txt"));
    // The pair stays in the order written, larger number first. Sorting happens later and gives a
    // separate result.
    EXPECT_EQ(got.cfg->delay, (Pair{300, 100}));
    EXPECT_EQ(got.cfg->delay_min, 5U);
    EXPECT_EQ(got.cfg->delay_max, 18446744073709551615ULL);
}

// With no lower-case out beside it, this shows that a key differing in case isn't used as a
// fallback. The reading succeeds silently and out stays absent.
TEST(ReadingPacelyConfig, CapitalisedKeyLeavesOutAbsent) {
    const Read got = read(R"({"Out": "app.log"})");
    ASSERT_TRUE(got.cfg) << got.error;
    EXPECT_EQ(got.cfg->out, std::nullopt);
}

// The pair may be written in either order. The row with ~0ULL, the largest 64-bit value, would
// expose a comparison done by subtraction or in signed numbers, and an absent pair stays absent.
TEST(DelaySorting, SmallerBoundFirst) {
    const struct {
        std::optional<Pair> delay;
        std::optional<Pair> sorted;
    } cases[] = {
        {Pair{300, 100}, Pair{100, 300}}, {Pair{100, 300}, Pair{100, 300}},
        {Pair{250, 250}, Pair{250, 250}}, {Pair{~0ULL, 0}, Pair{0, ~0ULL}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PacelyConfig cfg;
        cfg.delay = c.delay;
        // The sorted pair is the return value and the record keeps its own, so callers have to use
        // what is returned.
        EXPECT_EQ(cfg.validate_and_sort_delay(), c.sorted);
        EXPECT_EQ(cfg.delay, c.delay) << "the pair itself is left as written";
    }
}

// A command line and the message it should produce. No message means that no setting was found to
// lack its value, which isn't a claim that the command line is valid otherwise.
struct MissingValueCase {
    std::vector<std::string> args; // after the program path
    std::optional<std::string> message;
};

// A word starting with "-" is taken as the next option, so "--stop_after -1" leaves stop_after
// empty and the message quotes the "-1". A lone "-" after out or err gets a hint about standard
// input, but after out_path the general one. An empty string is a value, and a later "--stop_after
// 5" makes up for an earlier one without. An option at the end of the line has nothing after it to
// quote, so its message is the short form.
const MissingValueCase missing_value_cases[] = {
    {{"--stop_after", "-1"},
     R"(stop_after: no value given; "-1" was read as an option; a value starting with "-" goes )"
     R"(in the settings file)"},
    {{"--max_wait", "-5", "--out", "app.log"},
     R"(max_wait: no value given; "-5" was read as an option; a value starting with "-" goes in )"
     R"(the settings file)"},
    {{"--out", "-"},
     R"(out: no value given; "-" was read as an option; to read standard input, put "stdin": )"
     R"("out" in the settings file)"},
    {{"--err", "-", "x"},
     R"(err: no value given; "-" was read as an option; to read standard input, put "stdin": )"
     R"("err" in the settings file)"},
    {{"--out_path", "-"},
     R"(out_path: no value given; "-" was read as an option; a value starting with "-" goes in )"
     R"(the settings file)"},
    {{"-c", "-x.json"}, std::nullopt},
    {{"--speed"}, "speed: no value given"},
    {{"--delay_min", "--delay_max"},
     R"(delay_min: no value given; "--delay_max" was read as an option; a value starting with )"
     R"("-" goes in the settings file)"},
    // The list's order picks the first, whatever the command line's order.
    {{"--seed", "--out"}, "out: no value given"},
    {{"--stop_after", "-1", "--stop_after", "5"}, std::nullopt},
    {{"--print_config", "--out", "app.log"}, std::nullopt},
    {{"--delay_min", ""}, std::nullopt},
    {{"--unknown", "--out", "a"}, std::nullopt},
    {{"--help"}, std::nullopt},
    {{}, std::nullopt},
};

TEST(OptionWithoutValue, NamesTheSettingAndWhatWasReadInstead) {
    for (const auto& c : missing_value_cases) {
        ordwell::ArgsMap args;
        // Aliases have to be known before parse runs, so that -c is read as config.
        args.set_aliases(ordwell::ArgsMap::AliasTable{{"config", {"cfg", "c"}}});
        // The first element takes the place of the program path, as in argv. It also means line is
        // not empty, which line.back() in the failure message relies on.
        std::vector<std::string> line{"pacely"};
        line.insert(line.end(), c.args.begin(), c.args.end());
        args.parse(line);
        EXPECT_EQ(option_without_value(args), c.message) << line.size() << " " << line.back();
    }
}

// Gives each test a real directory and a readable one-line file, because check_settings looks at
// the file system. Anything a test writes under dir_ disappears with it.
class CheckSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the directory name, so tests of this fixture running at
        // the same time don't delete each other's files.
        dir_ =
            std::filesystem::temp_directory_path() /
            ("pacely-check-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "app.log").string();
        // The stream is a temporary, closed at the end of this statement, so the line is on disk
        // before the test body opens the file.
        std::ofstream(file_) << "line\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string file_;
};

// With both forms given, the pair decides: 300 and 100 are sorted into bounds of 100 and 300, and
// the 5 in delay_min is dropped. The pair itself is returned as written. Calling value() throws if
// the check failed, which fails the test.
TEST_F(CheckSettings, DelayPairWinsOverTheBounds) {
    PacelyConfig cfg;
    cfg.delay = Pair{300, 100};
    cfg.delay_min = 5;
    const PacelyConfig checked = check_settings(cfg).value();
    EXPECT_EQ(checked.delay_min, 100U);
    EXPECT_EQ(checked.delay_max, 300U);
    EXPECT_EQ(checked.delay, (Pair{300, 100}));
}

// out is checked and then overwrites out_path, so the unusable "somewhere else" does no harm. Both
// outputs naming the same file is accepted too.
TEST_F(CheckSettings, CheckedOutReplacesOutPath) {
    PacelyConfig cfg;
    cfg.out = file_;
    cfg.out_path = "somewhere else";
    cfg.err = file_;
    const PacelyConfig checked = check_settings(cfg).value();
    EXPECT_EQ(checked.out_path, std::filesystem::path(file_));
    EXPECT_EQ(checked.err_path, std::filesystem::path(file_));
}

// missing.log is not created, yet the check passes. The existence test is tied to out and err, and
// a path set directly is passed through unchanged.
TEST_F(CheckSettings, PathsWithoutOutOrErrAreLeftUnchecked) {
    PacelyConfig cfg;
    cfg.out_path = dir_ / "missing.log";
    const PacelyConfig checked = check_settings(cfg).value();
    EXPECT_EQ(checked.out_path, dir_ / "missing.log");
    EXPECT_EQ(checked.err_path, std::nullopt);
}

// The one line a failed check gives the start-up to write; none when the check passed.
std::optional<std::string> failure_of(PacelyConfig cfg) {
    // The record is taken by value and moved on, so a test can reuse its own copy for the next
    // variation.
    auto checked = check_settings(std::move(cfg));
    if (checked)
        return std::nullopt;
    return checked.error().line;
}

TEST_F(CheckSettings, CheckedCastGetsItsPathAndABadOneFailsNamingIt) {
    const std::string recording = (dir_ / "run.cast").string();
    // A header line with no events after it is enough for the recording to pass the check.
    std::ofstream(recording) << R"({"version": 2})"
                             << "\n";
    PacelyConfig cfg;
    cfg.cast = recording;
    EXPECT_EQ(check_settings(cfg).value().cast_path, std::filesystem::path(recording));
    // Each variation starts from a copy of a record that has just passed, so the one changed
    // setting is what causes the failure. Setting out_path without out already counts as combining
    // with out.
    PacelyConfig beside_out = cfg;
    beside_out.out_path = file_;
    EXPECT_EQ(failure_of(beside_out),
              "Error applying configuration: cast can't be combined with out or err");
    PacelyConfig not_a_recording = cfg;
    // file_ holds the word "line", which isn't JSON, so loading fails on the first line, and the
    // message gives the quoted path followed by :1.
    not_a_recording.cast = file_;
    EXPECT_EQ(failure_of(not_a_recording),
              "Error loading recording: " + ordwell::quoted(file_) + ":1: syntax error");
}

TEST_F(CheckSettings, StampsGoOnlyWhereLinesAreReplayed) {
    PacelyConfig stamped;
    stamped.stamp = StampSettings{};
    stamped.out_path = file_;
    EXPECT_EQ(failure_of(stamped), std::nullopt);
    PacelyConfig from_cast = stamped;
    // out_path is removed so that the clash left to report is the one between the stamp and the
    // recording on standard input.
    from_cast.out_path.reset();
    from_cast.stdin_use = StdinUse::Cast;
    EXPECT_EQ(failure_of(from_cast),
              R"(Error applying configuration: stamp can't be combined with cast or stdin "cast")");
    PacelyConfig paced_by_stamps = stamped;
    // A default TimeFrom has an empty regex, the same form that "auto" is stored in. Its presence
    // alone is enough to clash with stamp.
    paced_by_stamps.time_from = TimeFrom{};
    EXPECT_EQ(failure_of(paced_by_stamps),
              "Error applying configuration: stamp can't be combined with time_from");
}

// Marks the edge of the range check: 7 and 7 is a valid fixed delay, whereas 2 and 1 is refused in
// the next test.
TEST_F(CheckSettings, EqualBoundsWithoutAPairPass) {
    PacelyConfig cfg;
    cfg.delay_min = 7;
    cfg.delay_max = 7;
    const PacelyConfig checked = check_settings(cfg).value();
    EXPECT_EQ(checked.delay_min, 7U);
    EXPECT_EQ(checked.delay_max, 7U);
}

TEST_F(CheckSettings, BadPathsAndAnEmptyPauseRangeFailWithTheirLine) {
    const std::string missing = (dir_ / "missing.log").string();
    // Covers a missing file, a directory, an empty path and a path with a null byte inside. The
    // last needs its length of 3 spelled out, as building the string from the literal alone would
    // stop at the null and give "a".
    for (const std::string& input : {missing, dir_.string(), std::string(), std::string("a\0b", 3)})
        EXPECT_EQ(valid_path(input).error().line, "Invalid file path: " + ordwell::quoted(input))
            << input;
    PacelyConfig cfg;
    cfg.out = missing;
    EXPECT_EQ(failure_of(cfg), "Invalid file path: " + ordwell::quoted(missing));
    // Bounds given separately are not sorted the way a pair is. A minimum of 2 over a maximum of 1
    // is an error here, while the pair [2, 1] would become 1 and 2.
    PacelyConfig bounds;
    bounds.delay_min = 2;
    bounds.delay_max = 1;
    EXPECT_EQ(failure_of(bounds),
              "Error applying configuration: delay_min (2) is greater than delay_max (1)");
    PacelyConfig piped;
    piped.stdin_use = StdinUse::Out;
    piped.repeat = 2;
    EXPECT_EQ(failure_of(piped), "Error applying configuration: repeat must be 1 with stdin, "
                                 "which is read once");
}

} // namespace
} // namespace pacely

namespace pacely {
namespace {

// Passed to resolve_shard as its way of looking up variables, so the result doesn't depend on the
// environment the tests run in. Names are compared through string_view because == on two char
// pointers would compare addresses.
std::optional<std::string> job_environment(const char* name) {
    if (std::string_view(name) == "JOB_COMPLETION_INDEX")
        return "3";
    if (std::string_view(name) == "PACELY_SHARDS")
        return "8";
    return std::nullopt;
}

// Settings that read without error but are refused by resolve_shard, with the exact message
// expected.
struct ShardSettings {
    std::string_view json;
    std::string error;
};

TEST(ResolveShard, AutoFromTheJobAndRefusalsNamingTheSetting) {
    // Reading "auto" succeeds but leaves shard empty, since the numbers come from the environment
    // later. Code that uses shard before resolve_shard has run would see no shard at all.
    EXPECT_EQ(read(R"({"shard": "auto"})").cfg->shard, std::nullopt);
    auto cfg = *read(R"({"shard": "auto", "split": "lines"})").cfg;
    // An empty result means success, and the record is changed in place: index 3 and count 8 from
    // job_environment become Shard{3, 8}.
    EXPECT_EQ(resolve_shard(cfg, job_environment), std::nullopt);
    EXPECT_EQ(cfg.shard, (Shard{3, 8}));
    EXPECT_EQ(cfg.split, ShardSplit::Lines);
    // Shard numbers start at 0, so the last valid one of eight is 7/8 and "8/8" is one too many.
    // These texts all pass read; the faults are found on resolving, where settings can be weighed
    // against each other.
    const ShardSettings cases[] = {
        {R"({"shard": "8/8"})", "shard \"8/8\": I must be below N"},
        {R"({"split": "lines"})", "split \"lines\" needs shard"},
        {R"({"shard": "0/2", "split": "lines", "stdin": "out"})",
         "split \"lines\" can't be combined with stdin, which is read once as it comes"},
    };
    for (const auto& c : cases) {
        auto bad = *read(c.json).cfg;
        EXPECT_EQ(resolve_shard(bad, job_environment), c.error) << c.json;
    }
    auto lone = *read(R"({"shard": "auto"})").cfg;
    // The lambda acts as an environment with nothing set. Its return value is an empty optional,
    // and the message names the variable that auto looked for.
    EXPECT_EQ(resolve_shard(lone, [](const char*) { return std::optional<std::string>(); }),
              "shard \"auto\": auto needs JOB_COMPLETION_INDEX, which is not set");
}

TEST(ResolveStartAt, TimesAndOffsetsAndTheirLimits) {
    // 2027-01-02T00:00:00Z
    constexpr std::int64_t now = 1'798'848'000'000'000'000;
    // For a refused setting at is empty and error holds the message. For an accepted one error is
    // an empty string, so a single comparison serves both.
    struct Case {
        std::string_view json;
        std::optional<std::int64_t> at;
        std::string error;
    };
    // Offsets are in milliseconds and results in nanoseconds, so "+1500" adds 1500 x 1,000,000 =
    // 1,500,000,000. One o'clock at +01:00 is midnight UTC, which is exactly now. 23:59:59Z is
    // 1000 ms before now: a limit of 2000 lets it through unchanged, in the past, and a limit of
    // 500 refuses it. The 30 December row lies three days back and falls under the one-day limit
    // without any skew being set.
    const Case cases[] = {
        {R"({"start_at": "+1500"})", now + 1'500'000'000, ""},
        {R"({"start_at": 250})", now + 250'000'000, ""},
        {R"({"start_at": "2027-01-02T01:00:00+01:00"})", now, ""},
        {R"({"start_at": "2027-01-01T23:59:59Z", "max_start_skew_ms": 2000})", now - 1'000'000'000,
         ""},
        {R"({"start_at": "2027-01-01T23:59:59Z", "max_start_skew_ms": 500})", std::nullopt,
         "start_at \"2027-01-01T23:59:59Z\" was 1000 ms ago, more than max_start_skew_ms (500)"},
        {R"({"start_at": "2026-12-30T00:00:00Z"})", std::nullopt,
         "start_at \"2026-12-30T00:00:00Z\" is more than a day past"},
        {R"({"start_at": "tomorrow"})", std::nullopt,
         "start_at \"tomorrow\": expected +MS or an RFC 3339 time"},
        {R"({"start_at": "+"})", std::nullopt,
         "start_at \"+\": expected +MS, at most a day, or an RFC 3339 time"},
        {R"({"max_start_skew_ms": 5})", std::nullopt, "max_start_skew_ms needs start_at"},
    };
    for (const auto& c : cases) {
        // Each row gets its own record, since resolve_start_at writes start_at_unix_ns into it.
        auto cfg = *read(c.json).cfg;
        const auto error = resolve_start_at(cfg, now);
        EXPECT_EQ(error.value_or(""), c.error) << c.json;
        // Checked for refused rows as well, where the field must still be empty, so a failed start
        // time can't leave a half-accepted value behind.
        EXPECT_EQ(cfg.start_at_unix_ns, c.at) << c.json;
    }
    // A value of the wrong type is caught earlier, by the reading itself, and so has the "expected
    // ..., found ..." wording instead of the resolver's.
    EXPECT_EQ(read(R"({"start_at": true})").error,
              "start_at: expected an RFC 3339 time, \"+MS\" or null, found the boolean true");
}

} // namespace
} // namespace pacely
