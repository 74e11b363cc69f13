/*
 * Checks plan_run, which turns the settings into a RunPlan: a list of tasks, each with its stream,
 * input, clock and kind of play, and beside it the run's end, seed, producer and thread count. The
 * plan is plain data, so the tests read its fields without playing a line. The first test compares
 * whole task lists as text through tasks_of; the later ones take a task's play out of its variant
 * and check the values in it. Expected shares and seeds come partly from rate_share and
 * shard_seed, the same helpers the tests name for shards, and partly from written numbers.
 */
#include "run/run_plan.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// Takes any callable that changes a config and returns the changed copy, so a table row can build
// its settings in place and name only those that differ from the defaults.
PacelyConfig with(auto change) {
    PacelyConfig cfg;
    change(cfg);
    return cfg;
}

// Fills with 0xff bytes, so that a drawn seed shows as drawn_seed_max.
void fill_ones(std::span<std::byte> bytes) {
    for (auto& b : bytes)
        b = std::byte{0xff};
}

// A plan's tasks in a line: stream, kind of play, input and clock, for each task.
std::string tasks_of(const RunPlan& plan) {
    // Indexed by the position of the alternative held in TaskPlan::play. The order here must
    // follow the variant's: if an alternative is moved or put in between, tasks are labelled
    // wrongly without a compile error.
    constexpr const char* kinds[] = {"paced", "rate", "script", "stamped", "cast"};
    // Indexed by the value of the stream's enumerator, so this order is tied to that enum in the
    // same way.
    constexpr const char* streams[] = {"out", "err", "both"};
    std::string text;
    for (const TaskPlan& task : plan.tasks) {
        // The separator goes before every task but the first, so a plan without tasks gives an
        // empty string, as the "nothing to play" row expects.
        if (!text.empty())
            text += "; ";
        text += streams[static_cast<int>(task.stream)];
        text += std::string(" ") + kinds[task.play.index()] + " ";
        // A task without a file is one that reads standard input.
        text += task.file ? task.file->string() : "stdin";
        // Any schedule other than Clock is shown as "counted".
        text += task.timing.schedule == Schedule::Clock ? " clock" : " counted";
        if (task.timing.from_run_start)
            text += " from-start";
    }
    return text;
}

// The kind of run the settings make: a recording from standard input or a file, a rate's
// replay, a file beside a script from standard input, a log by its stamps, or paced lines.
TEST(PlanRun, ChoosesEachTasksPlayInputAndClock) {
    // Each row is read as settings in, tasks_of text out. For a.log with s.txt the plan has two
    // tasks, the standard-output one first, and the text is "out paced a.log counted; err script
    // s.txt counted from-start".
    const struct {
        const char* name;
        PacelyConfig cfg;
        std::string tasks;
    } cases[] = {
        {"nothing to play", PacelyConfig{}, ""},
        {"recording from standard input",
         with([](PacelyConfig& c) { c.stdin_use = StdinUse::Cast; }), "both cast stdin clock"},
        {"recording", with([](PacelyConfig& c) {
             // A recording takes the whole run: the log set beside it gets no task, and the one
             // task is for both streams.
             c.cast_path = "r.cast";
             c.out_path = "ignored.log";
         }),
         "both cast r.cast clock"},
        {"paced file and script", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             c.err_path = "s.txt";
         }),
         "out paced a.log counted; err script s.txt counted from-start"},
        {"script on the clock", with([](PacelyConfig& c) {
             c.err_path = "s.txt";
             // Changes the script's clock only; it still counts from the run's start.
             c.schedule = Schedule::Clock;
         }),
         "err script s.txt clock from-start"},
        {"file at a rate", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             c.rate = 10;
         }),
         "out rate a.log counted"},
        {"a summary makes the rate player", with([](PacelyConfig& c) {
             // No rate is set here. Asking for a summary is enough to turn "paced" into "rate".
             c.out_path = "a.log";
             c.stats_print = true;
         }),
         "out rate a.log counted"},
        {"rate player without a file", with([](PacelyConfig& c) { c.rate = 10; }), ""},
        {"standard input at a rate", with([](PacelyConfig& c) {
             // The row above has a rate but no input and plans nothing. Standard input used as the
             // output's source is what gives this one its task.
             c.stdin_use = StdinUse::Out;
             c.rate = 10;
             c.err_path = "s.txt";
         }),
         "out rate stdin counted; err script s.txt counted from-start"},
        {"file beside a script from standard input", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             // The script has no path of its own; this setting alone makes the second task, shown
             // as "stdin".
             c.stdin_use = StdinUse::Err;
         }),
         "out paced a.log counted; err script stdin counted from-start"},
        {"log by its stamps", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             // Even a default TimeFrom counts as set. It puts the log on the clock, while the
             // script beside it stays counted.
             c.time_from = TimeFrom{};
             c.err_path = "s.txt";
         }),
         "out stamped a.log clock; err script s.txt counted from-start"},
        {"log by its stamps beside a script from standard input", with([](PacelyConfig& c) {
             c.out_path = "a.log";
             c.time_from = TimeFrom{};
             c.stdin_use = StdinUse::Err;
         }),
         "out stamped a.log clock; err script stdin counted from-start"},
    };
    // fill_ones keeps the plans free of real randomness, though tasks_of doesn't show the seed.
    for (const auto& c : cases)
        EXPECT_EQ(tasks_of(plan_run(c.cfg, fill_ones)), c.tasks) << c.name;
}

TEST(PlanRun, ARateTaskTakesItsShardsShareLinesStampAndStart) {
    // The seed is given, so no source of random bytes is passed.
    const RunPlan plan = plan_run(with([](PacelyConfig& c) {
        c.out_path = "a.log";
        c.rate = 30;
        c.late = Late::CatchUp;
        c.shard = Shard{1, 3};
        c.split = ShardSplit::Lines;
        c.stamp = StampSettings{StampStyle::Json, "web"};
        c.start_at_unix_ns = 5;
        c.seed = 7;
    }));
    ASSERT_EQ(plan.tasks.size(), 1U);
    const auto& rate = std::get<RatePlay>(plan.tasks[0].play);
    // The task gets the shard's part of the rate, not the 30 of the settings.
    EXPECT_EQ(rate.pauses.rate, rate_share(30, Shard{1, 3}));
    EXPECT_EQ(rate.pauses.seed, shard_seed(7, Shard{1, 3}));
    EXPECT_EQ(rate.late, Late::CatchUp);
    EXPECT_TRUE(rate.counts_lateness);
    EXPECT_EQ(rate.stamp, StampStyle::Json);
    // Shard{1, 3} with a split by lines starts at its index, 1, and takes every third line, so the
    // shards don't play the same ones.
    EXPECT_EQ(rate.first_line, 1U);
    EXPECT_EQ(rate.every, 3U);
    // This plan has both a split by lines and a start time. The second plan below has neither, and
    // its schedule doesn't run from the start.
    EXPECT_TRUE(rate.schedule_from_run_start);
    // The stamp's name, a slash and the shard's index.
    EXPECT_EQ(plan.producer, "web/1");
    // The plan keeps the seed as given; only the task's own pauses use the one mixed with the
    // shard.
    EXPECT_EQ(plan.seed, 7U);
    // Without a split every shard plays every line, at its share of the rate.
    const RunPlan whole = plan_run(with([](PacelyConfig& c) {
        c.out_path = "a.log";
        c.rate = 30;
        c.shard = Shard{0, 3};
        c.stamp = StampSettings{StampStyle::Suffix, "web"};
    }));
    const auto& share = std::get<RatePlay>(whole.tasks[0].play);
    EXPECT_EQ(share.every, 1U);
    EXPECT_FALSE(share.schedule_from_run_start);
    // Index 0 is written out too, so the first shard's producer differs from that of a run without
    // shards, which is plain "web".
    EXPECT_EQ(whole.producer, "web/0");
}

TEST(PlanRun, KeepsTheEndTheSeedTheStatsAndTheTarget) {
    // Sets many unrelated options at once, each to a value of its own, so that a value copied to
    // the wrong field shows.
    const RunPlan plan = plan_run(with([](PacelyConfig& c) {
                                      c.out_path = "a.log";
                                      c.err_path = "s.txt";
                                      c.exit_status = 3;
                                      c.stop_after = 100;
                                      c.term_delay = 50;
                                      c.term_exit_status = 9;
                                      c.stop_signal = 15;
                                      c.stats_file = "st.json";
                                      c.to = Target{TargetKind::File, "", 0, "out.log"};
                                      // Only the middle value is set; it comes out below as the
                                      // policy's limit in lines.
                                      c.rotate = RotatePolicy{std::nullopt, 10, std::nullopt};
                                      c.stamp = StampSettings{StampStyle::Suffix, "web"};
                                      c.speed = 2;
                                      c.max_wait = 40;
                                  }),
                                  fill_ones);
    EXPECT_EQ(plan.end.exit_status, 3);
    EXPECT_EQ(plan.end.stop_after, 100U);
    EXPECT_EQ(plan.end.term_delay, 50U);
    EXPECT_EQ(plan.end.term_exit_status, 9);
    EXPECT_EQ(plan.end.stop_signal, 15);
    // A summary names the seed, so one is drawn.
    EXPECT_EQ(plan.seed, drawn_seed_max);
    EXPECT_EQ(plan.stats_file, "st.json");
    // One thread for each of the two tasks. With two tasks the replay isn't alone either.
    EXPECT_EQ(plan.threads, 2U);
    EXPECT_FALSE(plan.replays_alone);
    EXPECT_EQ(plan.controls.speed, 2);
    // The target is the standard-output task's, not the script's.
    ASSERT_EQ(plan.tasks.size(), 2U);
    // Stops the test before the target is read through an empty optional.
    ASSERT_TRUE(plan.tasks[0].to);
    EXPECT_EQ(plan.tasks[0].to->target.path, "out.log");
    EXPECT_EQ(plan.tasks[0].to->rotate->lines, 10U);
    EXPECT_FALSE(plan.tasks[1].to);
    // A producer of its own without a shard.
    EXPECT_EQ(plan.producer, "web");
    // No rate is set; the stats file makes this a rate task. std::get throws if the task holds
    // another kind of play.
    const auto& rate = std::get<RatePlay>(plan.tasks[0].play);
    EXPECT_FALSE(rate.counts_lateness);
    // Without a shard the drawn seed reaches the task unmixed.
    EXPECT_EQ(rate.pauses.seed, drawn_seed_max);
}

// Each connection is a standard-output task of its own: its share of the rate (of the shard's
// share, with shards), its seed mixed with its index, its producer and its sink.
TEST(PlanRun, EachConnectionPlaysItsShareWithItsOwnSeedAndProducer) {
    // Shares are whole numbers that add up, with the larger part falling to the last connection:
    // 10 over three gives 3, 3 and 4. In the second row shard 1 of 2 first gets 5 of the 10, and
    // its two connections split that into 2 and 3.
    const struct {
        const char* name;
        std::optional<Shard> shard;
        std::uint64_t connections;
        std::vector<double> rates;
        std::string base;
    } cases[] = {
        {"connections 3 at rate 10", std::nullopt, 3, {3, 3, 4}, "web"},
        {"the shard's share split again", Shard{1, 2}, 2, {2, 3}, "web/1"},
    };
    for (const auto& c : cases) {
        const RunPlan plan = plan_run(with([&c](PacelyConfig& cfg) {
            cfg.out_path = "a.log";
            cfg.err_path = "s.txt";
            cfg.rate = 10;
            cfg.seed = 7;
            cfg.shard = c.shard;
            cfg.stamp = StampSettings{StampStyle::Suffix, "web"};
            cfg.to = Target{TargetKind::Tcp, "127.0.0.1", 514, ""};
            cfg.connections = c.connections;
        }));
        // Seeds are mixed twice when there is a shard: 7 with the shard, then the result with each
        // connection's index and the number of connections.
        const std::uint64_t seed = c.shard ? shard_seed(7, *c.shard) : 7;
        // One task for each connection and one for the script. Checked fatally, as the loop below
        // indexes the tasks.
        ASSERT_EQ(plan.tasks.size(), c.connections + 1) << c.name;
        double total = 0;
        for (std::uint64_t i = 0; i < c.connections; ++i) {
            const TaskPlan& task = plan.tasks[i];
            const auto& rate = std::get<RatePlay>(task.play);
            EXPECT_EQ(rate.pauses.rate, c.rates[i]) << c.name << " " << i;
            EXPECT_EQ(rate.pauses.seed, shard_seed(seed, Shard{i, c.connections})) << c.name;
            // Fatal, because the next line reads through the optional.
            ASSERT_TRUE(task.to) << c.name;
            EXPECT_EQ(task.to->connection, i) << c.name;
            // Indexes are appended in order, so connection 0 of shard 1 is "web/1/0", and
            // connection 2 without a shard is "web/2".
            EXPECT_EQ(task.producer, c.base + "/" + std::to_string(i)) << c.name;
            total += *rate.pauses.rate;
        }
        // Exact comparison of doubles holds here because the shares are small whole numbers: 3 + 3
        // + 4 is 10 and 2 + 3 is 5.
        EXPECT_EQ(total, c.shard ? rate_share(10, *c.shard) : 10) << c.name;
        // The script stays one task, on a thread of its own beside the connections'.
        EXPECT_EQ(plan.tasks.back().stream, TaskStream::Err) << c.name;
        EXPECT_FALSE(plan.tasks.back().to) << c.name;
        EXPECT_EQ(plan.threads, c.connections + 1) << c.name;
    }
}

TEST(PlanRun, APacedTaskDrawsFromTheDelaysWithTheShardsSeed) {
    const RunPlan plan = plan_run(with([](PacelyConfig& c) {
        c.out_path = "a.log";
        c.delay_min = 5;
        c.delay_max = 9;
        c.repeat = 3;
        c.seed = 11;
    }));
    ASSERT_EQ(plan.tasks.size(), 1U);
    // Neither a rate nor a summary is set, so the file gets a paced play; std::get would throw for
    // any other.
    const auto& paced = std::get<PacedPlay>(plan.tasks[0].play);
    EXPECT_EQ(paced.min_ms, 5U);
    EXPECT_EQ(paced.max_ms, 9U);
    // There is no shard, so the given seed is used as it is.
    EXPECT_EQ(paced.seed, 11U);
    // The repeat count belongs to the task, not to its play.
    EXPECT_EQ(plan.tasks[0].repeat, 3U);
    // One paced file and nothing beside it: the replay is alone, and one thread is enough.
    EXPECT_TRUE(plan.replays_alone);
    EXPECT_EQ(plan.threads, 1U);
}

} // namespace
} // namespace pacely
