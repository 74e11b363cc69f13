#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace pacely {

// When the command last wrote to either stream; stamped by the readers, read by the relay.
class OutputActivity {
public:
    using Clock = std::chrono::steady_clock;

    OutputActivity() noexcept : last_ns_(ns_of(Clock::now())) {}

    // The command wrote just now.
    void wrote() noexcept {
        last_ns_.store(ns_of(Clock::now()), std::memory_order_relaxed);
        writes_.fetch_add(1, std::memory_order_release);
    }
    // Writes so far.
    [[nodiscard]] std::uint64_t writes() const noexcept {
        return writes_.load(std::memory_order_acquire);
    }
    // When the last write came, or when this was made before the first.
    [[nodiscard]] Clock::time_point last() const noexcept {
        return Clock::time_point(Clock::duration(last_ns_.load(std::memory_order_relaxed)));
    }

private:
    static Clock::rep ns_of(Clock::time_point t) noexcept { return t.time_since_epoch().count(); }

    std::atomic<Clock::rep> last_ns_;
    std::atomic<std::uint64_t> writes_{0};
};

// Paces piped input line by line, as a person at the prompt would: before each line the command
// finishes answering, its output quiet for `quiet`. A command that writes nothing within `quiet`
// of a line is a filter, not a conversation: what follows goes at once until it writes again.
// Its waits are timers of its own; it is used by one thread.
class TurnPacer {
public:
    TurnPacer(const OutputActivity& activity, std::chrono::milliseconds quiet)
        : activity_(activity), quiet_(quiet), timer_(context_) {}

    // Returns when the next line may go: true when the command is taken for a filter, and what
    // follows the line may go with it.
    bool before_line();
    // A line (with its LF) has gone to the command.
    void after_line();

private:
    void wait_until(OutputActivity::Clock::time_point at);
    // Waits until the output has been quiet for `quiet_`.
    void wait_quiet();

    const OutputActivity& activity_;
    const std::chrono::milliseconds quiet_;
    boost::asio::io_context context_;
    boost::asio::steady_timer timer_;
    bool line_passed_ = false;
    OutputActivity::Clock::time_point passed_at_;
    std::uint64_t writes_at_pass_ = 0;
    // While the command is taken for a filter: its writes when it was.
    bool filter_ = false;
    std::uint64_t writes_at_filter_ = 0;
};

} // namespace pacely
