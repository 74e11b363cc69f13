/*
 * Runs the shared replay contract against RatePlayer, covering invalid text, failed writes, failed
 * reads and a missing file. For ready readers the pass is started first and the lines are played
 * only if that succeeds; the missing file goes through run_task instead.
 */
#include "replay/rate_player.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "replay/run_task.hpp"
#include "replay_contract.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

using testing::CapturingSink;
using testing::LoggingWaiter;
using testing::run_to_end;

// Even pauses of 5 ms, so that each shows in the events.
PausePlan even_pauses() {
    PausePlan plan;
    // With equal bounds a pause can only be 5, so the expected waits need no scripted source.
    plan.delay_min_ms = 5;
    plan.delay_max_ms = 5;
    return plan;
}

// The player as run_task plays it: its pass readied, then its lines.
struct RateContract {
    static testing::Outcome play(LineReader& lines, std::size_t fail_at) {
        testing::Outcome outcome;
        // The sink and the waiter share outcome.events, which is what puts writes and waits in one
        // order.
        CapturingSink out(outcome.events, fail_at);
        LoggingWaiter waiter(outcome.events);
        RatePlayer player(even_pauses(), Late::Shift, nullptr);
        // An error in readying the pass is reported as the outcome, with no line played.
        if (auto started = player.start_pass(lines, "app.log", true); !started) {
            outcome.error = started.error();
            return outcome;
        }
        outcome.error =
            testing::error_of(run_to_end(player.play(lines, "app.log", out, out, waiter)));
        return outcome;
    }
    static std::optional<ReplayError> play_file(const std::string& path) {
        RatePlayer player(PausePlan{}, Late::Shift, nullptr);
        return testing::error_of(run_to_end(run_task(path, player, TaskTiming{})));
    }
    // The invalid third line must not stop the first two from being written and paused after, so
    // it may not be reported before them.
    static testing::ContractCase invalid_utf8() {
        return {.text = "one\ntwo\n\xC3(\nfour\n",
                .events = {"write:one", "wait:5", "write:two", "wait:5"},
                .subject = "app.log",
                .message = "app.log: line 3 is not valid UTF-8",
                .condition = boost::system::errc::illegal_byte_sequence};
    }
    // No wait follows the failed second write, since a pause belongs to a line that was written.
    static testing::ContractCase failed_write() {
        return {.text = "a\nb\nc\n",
                .fail_at = 2,
                .events = {"write:a", "wait:5"},
                .subject = "the sink"};
    }
    static testing::ContractCase failed_read() {
        return {.text = "a\nb\n",
                .events = {"write:a", "wait:5", "write:b", "wait:5"},
                .subject = "app.log"};
    }
    // The path goes in text, and the error must name that same path as its subject.
    static testing::ContractCase missing_file() {
        return {.text = "no such dir/app.log", .subject = "no such dir/app.log"};
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(RatePlayer, ReplayContract, RateContract);

} // namespace
} // namespace pacely
