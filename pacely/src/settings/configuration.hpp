#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include <ordwell/args_map.hpp>
#include <ordwell/quoted.hpp>

#include "conversation/turn_matcher.hpp"
#include "output/cooked_sink.hpp"
#include "output/file_sink.hpp"
#include "output/line_stamp.hpp"
#include "output/target.hpp"
#include "output/target_sink.hpp"
#include "pauses/pause_samplers.hpp"
#include "pauses/shard_share.hpp"
#include "platform/exit_status.hpp"
#include "timing/rate_waiter.hpp"
#include "timing/schedule.hpp"

#include "formats/script_reader.hpp"
#include "stamps/stamp_reader.hpp"
#include "stamps/stamp_rewriter.hpp"

namespace pacely {

// Which lines of the standard-output input a shard plays: all of them, or its every N-th.
enum class ShardSplit { None, Lines };

// The `pause` object: its distribution and whichever parameters it gave, in milliseconds but for
// sigma and shape.
struct PauseSettings {
    PauseDist dist = PauseDist::Uniform;
    std::optional<double> value;
    std::optional<double> mean;
    std::optional<double> sd;
    std::optional<double> median;
    std::optional<double> sigma;
    std::optional<double> min;
    std::optional<double> shape;
};

// The `stamp` object: how each standard-output line carries its stamp, and the producer id; none
// for the default one, made at the start of the run.
struct StampSettings {
    StampStyle form = StampStyle::Suffix;
    std::optional<std::string> producer;
};

// Which replay reads standard input in place of its file.
enum class StdinUse { Out, Err, Cast };

// Where a conversation's turns are read: standard input, or the controlling terminal.
enum class Prompt { Stdin, Tty };

// The program's settings, read from the settings document; each field's key is its name.
struct PacelyConfig {
    std::optional<std::string> out;
    std::optional<std::filesystem::path> out_path;
    std::optional<std::string> err;
    std::optional<std::filesystem::path> err_path;
    // Pause bounds in either order, as written.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> delay;
    std::uint64_t delay_min = 0;
    std::uint64_t delay_max = 0;
    // When present, pauses come from a generator seeded with it instead of the OS.
    std::optional<std::uint64_t> seed;
    // The exit status of a run that ends normally, 0 to 255.
    int exit_status = pacely::exit_status::success;
    // Every pause and wait is divided by it; finite and above 0.
    double speed = 1.0;
    // Controls every replay honours, and how the run ends.
    // No single wait is longer, in milliseconds (above 0), cut before `speed` divides it.
    std::optional<double> max_wait;
    // Passes over each file, one after the other; 0 for until the run is stopped.
    std::uint64_t repeat = 1;
    // How the timed script keeps time.
    Schedule schedule = Schedule::Counted;
    // The run ends this many milliseconds after its start, wherever the replays are.
    std::optional<std::uint64_t> stop_after;
    // The signal, in Linux numbering, that ends the process at the end of the run.
    std::optional<int> stop_signal;
    // How long the replays go on after a termination request, in milliseconds.
    std::optional<std::uint64_t> term_delay;
    // The exit status once term_delay has run out; none for the request's own default.
    std::optional<int> term_exit_status;
    // A recording played to both streams in place of out and err, checked like them.
    std::optional<std::string> cast;
    // Whether the recording's "i" events are turns that wait for standard input.
    bool interactive = false;
    // How a turn's input is held against the recording's.
    InputMatch input_match = InputMatch::Exact;
    // A turn whose input hasn't all arrived this many milliseconds (above 0) after it was
    // reached fails; none for no limit.
    std::optional<double> input_timeout;
    // Where a conversation's turns read the caller's input.
    Prompt prompt = Prompt::Stdin;
    // How a recording made through a terminal plays to a stream that is none.
    PtyPlayback pty_playback = PtyPlayback::Raw;
    // The file `cast` names once checked; not a key of the document.
    std::optional<std::filesystem::path> cast_path;
    // The command a stand-in answers for, which its reports name; not a key of the document.
    std::optional<std::string> stand_in;
    // Where a stand-in that records the call anew when a turn fails keeps the conversation's
    // input; the failed turn is then not reported. Not a key of the document.
    std::shared_ptr<std::string> input_transcript;
    // The standard-output replay keeps to the stamps of its lines, read so, instead of pauses.
    std::optional<TimeFrom> time_from;
    // Stamps in the replayed lines are written anew so.
    std::optional<TimeRewrite> time_rewrite;
    // 2 reads every script in the second format; 1 only those whose first line says so.
    ScriptFormat script_format = ScriptFormat::First;
    // Whether the document gives exit_status, which then wins over a recording's exit status.
    bool exit_status_given = false;
    // Standard-output lines, or bytes, a second, on absolute deadlines; each above 0.
    std::optional<double> rate;
    std::optional<double> byte_rate;
    // What follows a line written late on the rate's schedule.
    Late late = Late::Shift;
    std::optional<PauseSettings> pause;
    // Standard-output lines a group, with no pause inside it; at least 1.
    std::uint64_t burst = 1;
    // Where the run's summary goes at its end, as JSON.
    std::optional<std::string> stats_file;
    // Whether the summary also goes to standard error as a "pacely-stats" line.
    bool stats_print = false;
    // Which copy of a run of many this is, key `shard`: "I/N" or "auto", resolved into `shard`.
    std::optional<std::string> shard_text;
    std::optional<Shard> shard;
    // Whether a shard plays every line of the standard-output input or every N-th from the I-th.
    ShardSplit split = ShardSplit::None;
    // When every shard starts, key `start_at`: an RFC 3339 time or "+MS" from the start-up,
    // resolved into nanoseconds since the Unix epoch.
    std::optional<std::string> start_at_text;
    std::optional<std::int64_t> start_at_unix_ns;
    // How much later than start_at this run may start.
    std::optional<std::uint64_t> max_start_skew_ms;
    // Where the standard-output lines go instead of descriptor 1, key `to`, and how a file
    // target rotates, key `rotate`.
    std::optional<Target> to;
    // The `to` setting as written, which messages and the stats name the target by.
    std::string to_text;
    // How a network target is written to: framing, retry, the datagram, HTTP and TLS settings.
    NetworkOptions network;
    // How many connections to a stream or HTTP target, key `connections`: each its own replay.
    std::uint64_t connections = 1;
    // The target's sinks, one a connection, opened at start-up so that a host or file that can't
    // be had is a start-up error; not a key of the document.
    std::vector<std::shared_ptr<TargetSink>> target_sinks;
    std::optional<RotatePolicy> rotate;
    // The replay that reads standard input, key `stdin`.
    std::optional<StdinUse> stdin_use;
    // Each standard-output line is stamped so; none for unstamped lines.
    std::optional<StampSettings> stamp;

    // `delay` with the smaller bound first; none without `delay`.
    [[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>>
    validate_and_sort_delay() const;
};

// Reads the record from the settings document. Fails on a wrong form for any of its keys with a
// description naming the key, what it expected and what it found; other keys are ignored.
[[nodiscard]] boost::system::result<PacelyConfig>
tag_invoke(boost::json::try_value_to_tag<PacelyConfig>, const boost::json::value& jv);

// A setting that takes one of a few names, and those names in their order: the table its reader
// reads by, which the help text must name too.
struct ChoiceSetting {
    std::string_view setting;
    std::vector<std::string_view> names;
};
[[nodiscard]] std::vector<ChoiceSetting> choice_settings();

// For the first setting, in the list's order, whose option took no value on `args` (and so
// would read "true"): "NAME: no value given", what was read as an option in its place, and how to
// give such a value. None when each of them has a value.
[[nodiscard]] std::optional<std::string> option_without_value(const ordwell::ArgsMap& args);

// Whether the document asks for itself to be printed: its `print_config` read as a boolean, false
// when absent. Fails, naming the key, for a value that is not a boolean.
[[nodiscard]] boost::system::result<bool> wants_print_config(const boost::json::value& document);

// Why the start-up can't go on: the one line, without its LF, it writes to standard output.
struct StartupError {
    std::string line;
};

template <class T> using Checked = boost::system::result<T, StartupError>;

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const StartupError& e,
                                             const boost::source_location& loc);

// Reads an environment variable; none when it isn't set.
using EnvironmentValue = std::optional<std::string> (*)(const char* name);

// Resolves `shard` ("I/N", or "auto" from JOB_COMPLETION_INDEX and PACELY_SHARDS as `environment`
// gives them) into cfg.shard; says why it can't, naming the setting and its value.
[[nodiscard]] std::optional<std::string> resolve_shard(PacelyConfig& cfg,
                                                       EnvironmentValue environment);

// Resolves `start_at` (an RFC 3339 time, or "+MS" from `now_unix_ns`) into cfg.start_at_unix_ns;
// says why it can't: unreadable, more than a day past, or later than max_start_skew_ms allows.
[[nodiscard]] std::optional<std::string> resolve_start_at(PacelyConfig& cfg,
                                                          std::int64_t now_unix_ns);

// The checks of the start-up after reading: `shard` and `start_at` resolved; `stdin` without the
// file it replaces and without `repeat`; `cast` refused beside out or err, checked with valid_path
// and its header read; `out` then `err` checked with valid_path and turned into their paths,
// `delay` folded into the bounds, and the bounds refused when out of order; then the rate and pause
// settings checked together (one rate at most, the parameters `pause` needs). Fails with the first
// error's line.
[[nodiscard]] Checked<PacelyConfig> check_settings(PacelyConfig cfg);

// The path written as `input` when it names an existing regular file (links followed) and holds
// no NUL; else fails with "Invalid file path: " and the quoted input.
[[nodiscard]] Checked<std::filesystem::path> valid_path(std::string_view input);

// Messages show names in the one quoted form of both halves.
using ordwell::quoted;

} // namespace pacely
