/*
 * Checks how the results of a finished run become what the user and the parent process see. Task
 * outcomes go through failure_report, cast_failure_report and describe_failure to a single line of
 * text, while exit statuses and signals go through cast_exit_status, cast_end_signal and
 * process_end_of to the process's end. Two smaller rules are checked beside them: which seed a run
 * uses and when a replay counts as alone. The tests pass plain values to these functions and play
 * nothing, and most walk a table whose rows differ in the setting that decides.
 */
#include "run/run_driver.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

namespace pacely {
namespace {

// A default outcome holds neither an exception nor a replay error, which is what success means
// here.
TaskOutcome succeeded() {
    return {};
}

// The illegal_byte_sequence code is what the reports below word as "line N is not valid UTF-8".
TaskOutcome replay_failed(std::string subject, std::uint64_t line) {
    return {nullptr, ReplayError{boost::system::errc::make_error_code(
                                     boost::system::errc::illegal_byte_sequence),
                                 std::move(subject), line}};
}

// Carries only the exception; the reports built from it begin with "the task failed".
TaskOutcome threw(std::exception_ptr e) {
    return {std::move(e), {}};
}

// One row: how each of the two tasks ended and the report expected, nullopt when there is nothing
// to report.
struct ReportCase {
    const char* name;
    TaskOutcome out_task;
    TaskOutcome err_task;
    std::optional<std::string> report;
};

TEST(FailureReport, NamesTheFirstFailedTaskOnly) {
    // Standard output's failure wins whatever its kind: in the row where its task threw, the
    // script's replay error is passed over as well.
    const ReportCase cases[] = {
        {"both succeeded", succeeded(), succeeded(), std::nullopt},
        {"stdout replay failed", replay_failed("app.log", 3), succeeded(),
         "Error in stdout task: app.log: line 3 is not valid UTF-8"},
        {"stderr replay failed", succeeded(), replay_failed("script.txt", 1),
         "Error in stderr task: script.txt: line 1 is not valid UTF-8"},
        {"both failed: stdout's is reported", replay_failed("app.log", 2),
         replay_failed("script.txt", 1),
         "Error in stdout task: app.log: line 2 is not valid UTF-8"},
        {"stdout task threw", threw(std::make_exception_ptr(std::runtime_error("boom"))),
         replay_failed("script.txt", 1), "Error in stdout task: the task failed: boom"},
        {"stderr task threw", succeeded(),
         threw(std::make_exception_ptr(std::invalid_argument("bad range"))),
         "Error in stderr task: the task failed: bad range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_report(c.out_task, c.err_task), c.report) << c.name;
}

TEST(CastRun, ReportsAsTheCastTaskAndTakesTheRecordedStatusUnlessExitStatusIsGiven) {
    EXPECT_EQ(cast_failure_report(succeeded()), std::nullopt);
    // The subject goes into the report as it stands, quotes included.
    EXPECT_EQ(cast_failure_report(replay_failed("\"rec.cast\"", 4)),
              "Error in cast task: \"rec.cast\": line 4 is not valid UTF-8");
    EXPECT_EQ(cast_failure_report(threw(std::make_exception_ptr(std::runtime_error("boom")))),
              "Error in cast task: the task failed: boom");
    // With a name as second argument the report begins with "pacely: " instead of "Error in cast
    // task: ".
    EXPECT_EQ(cast_failure_report(replay_failed("sqlite3", 4), std::string("sqlite3")),
              "pacely: sqlite3: line 4 is not valid UTF-8");
    // A status given in the settings beats the recorded one even when it is 0: {0, 3} gives 0,
    // while {nullopt, 3} gives 3. With neither, the status is 0.
    const struct {
        std::optional<int> exit_status;
        std::optional<int> recorded;
        int status;
    } cases[] = {
        {std::nullopt, std::nullopt, 0},
        {std::nullopt, 3, 3},
        {0, 3, 0},
        {7, 3, 7},
        {7, std::nullopt, 7},
    };
    for (const auto& c : cases) {
        PacelyConfig cfg;
        // The flag tells a given 0 from the default 0, which exit_status alone can't. A test or
        // caller that sets only the value would get the recorded status instead.
        cfg.exit_status_given = c.exit_status.has_value();
        cfg.exit_status = c.exit_status.value_or(pacely::exit_status::success);
        // In the message of a failed check, -1 stands for a value that isn't set.
        EXPECT_EQ(cast_exit_status(cfg, c.recorded), c.status)
            << c.exit_status.value_or(-1) << " " << c.recorded.value_or(-1);
    }
}

TEST(CastRun, EndsByTheRecordedSignalUnlessExitStatusOrStopSignalIsGiven) {
    // CastEnd holds a status and, if a signal ended the recorded program, its number; 139 is 128 +
    // 11, the form shells use. The first row passes 11 on. A given exit status or stop signal
    // turns that off, and the result is then nullopt, not the stop signal: process_end_of takes
    // that one separately.
    const struct {
        bool exit_status_given;
        std::optional<int> stop_signal;
        std::optional<CastEnd> recorded;
        std::optional<int> signal;
    } cases[] = {
        {false, std::nullopt, CastEnd{139, 11}, 11},
        {true, std::nullopt, CastEnd{139, 11}, std::nullopt},
        {false, 9, CastEnd{139, 11}, std::nullopt},
        {false, std::nullopt, CastEnd{3, std::nullopt}, std::nullopt},
        {false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PacelyConfig cfg;
        cfg.exit_status_given = c.exit_status_given;
        cfg.stop_signal = c.stop_signal;
        EXPECT_EQ(cast_end_signal(cfg, c.recorded), c.signal)
            << c.exit_status_given << " " << c.stop_signal.value_or(-1);
    }
}

TEST(FailureReport, DescribesAnyExceptionOnOneLine) {
    // Each line break character becomes one space, without merging: "\n" gives one, and the
    // closing "\r\n" gives the two spaces at the end.
    EXPECT_EQ(describe_failure(std::make_exception_ptr(std::runtime_error("two\nlines\r\n"))),
              "the task failed: two lines  ");
    // An int isn't derived from std::exception, so there is no what() to quote.
    EXPECT_EQ(describe_failure(std::make_exception_ptr(42)),
              "the task failed with an unknown exception");
}

TEST(SeedOfRun, ADrawnSeedIsBelowTwoToThe53) {
    PacelyConfig cfg;
    // No seed is set, but a summary is asked for, so the run has to draw one.
    cfg.stats_file = "stats.json";
    // Stands in for the random source with every bit set, which makes the drawn value predictable.
    const auto all_ones = [](std::span<std::byte> bytes) {
        for (auto& b : bytes)
            b = std::byte{0xFF};
    };
    EXPECT_EQ(seed_of_run(cfg, all_ones), drawn_seed_max);
    // The bound is for drawn seeds only. A given seed, here 2^64 - 1, is kept whole although it is
    // far above drawn_seed_max.
    cfg.seed = 18446744073709551615ULL;
    EXPECT_EQ(seed_of_run(cfg, all_ones), 18446744073709551615ULL);
}

TEST(ProcessEnd,
     FailureThenTermSignalThenTermStatusThenStopSignalThenRecordedSignalThenExitStatus) {
    using Ran = boost::system::result<RunEnd, RunFailure>;
    // The first value of RunEnd, when set, replaces the status and drops every signal: 143 over 7,
    // 11 and 9 ends as {143, nullopt}. The second is the ordinary status and the third the
    // recorded signal. The fourth, a termination signal, beats the others and sets the status too:
    // 15 gives 128 + 15 = 143.
    const struct {
        const char* name;
        Ran ran;
        // The stop signal from the settings. It beats a recorded signal but leaves the status
        // alone, so 139 with 11 and 9 ends as {139, 9}. A failed run ignores it.
        std::optional<int> stop_signal;
        ProcessEnd end;
    } cases[] = {
        {"normal end",
         RunEnd{std::nullopt, 7, std::nullopt, std::nullopt},
         std::nullopt,
         {7, std::nullopt}},
        {"normal end, stop signal", RunEnd{std::nullopt, 7, std::nullopt, std::nullopt}, 9, {7, 9}},
        {"recorded signal", RunEnd{std::nullopt, 139, 11, std::nullopt}, std::nullopt, {139, 11}},
        {"stop signal over a recorded one",
         RunEnd{std::nullopt, 139, 11, std::nullopt},
         9,
         {139, 9}},
        {"term_delay ran out", RunEnd{143, 7, 11, std::nullopt}, 9, {143, std::nullopt}},
        {"termination request with a summary", RunEnd{std::nullopt, 7, 11, 15}, 9, {143, 15}},
        {"failed", Ran(RunFailure{"report"}), 9, {pacely::exit_status::task_failed, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_end_of(c.ran, c.stop_signal), c.end) << c.name;
}

// Only a replay that nothing else shares the runtime with, and that waits for nothing but time,
// may sleep its thread.
TEST(ReplaysAlone, OneFileOrARecordingWithoutInputOrLoad) {
    // Starts from the default settings, so each row shows just what it changes.
    const auto with = [](auto change) {
        PacelyConfig cfg;
        change(cfg);
        return cfg;
    };
    // Most of the false rows take a case that is alone and add one thing to it, so a wrong answer
    // points at the condition that was missed.
    const struct {
        const char* name;
        PacelyConfig cfg;
        bool alone;
    } cases[] = {
        {"script alone", with([](PacelyConfig& c) { c.err_path = "s.txt"; }), true},
        {"paused file alone", with([](PacelyConfig& c) { c.out_path = "a.log"; }), true},
        {"file and script", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             c.err_path = "s.txt";
         }),
         false},
        {"nothing", PacelyConfig{}, false},
        {"file at a rate", with([](PacelyConfig& c) {
             // The same file without a rate is alone, as a row above shows; the rate makes the
             // difference.
             c.out_path = "a.log";
             c.rate = 10;
         }),
         false},
        {"script from standard input", with([](PacelyConfig& c) { c.stdin_use = StdinUse::Err; }),
         false},
        {"file beside standard input", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             c.stdin_use = StdinUse::Err;
         }),
         false},
        {"recording", with([](PacelyConfig& c) { c.cast_path = "r.cast"; }), true},
        {"recording with turns", with([](PacelyConfig& c) {
             // The same recording without this setting counts as alone.
             c.cast_path = "r.cast";
             c.interactive = true;
         }),
         false},
        {"recording from standard input",
         with([](PacelyConfig& c) { c.stdin_use = StdinUse::Cast; }), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replays_alone(c.cfg), c.alone) << c.name;
}

} // namespace
} // namespace pacely
