#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace pacely {

// How a lost connection is tried again: after initial_ms, doubling up to max_ms, and, when
// give_up_ms is set, given up once it has failed for that long.
struct RetryPolicy {
    std::uint64_t initial_ms = 100;
    std::uint64_t max_ms = 5000;
    std::optional<std::uint64_t> give_up_ms;
};

// The waits between tries of one outage: initial, doubled each time, never above the maximum.
class Backoff {
public:
    explicit Backoff(const RetryPolicy& policy) noexcept : policy_(policy) {}
    [[nodiscard]] std::chrono::milliseconds next() noexcept;
    void reset() noexcept { next_ms_ = 0; }

private:
    RetryPolicy policy_;
    std::uint64_t next_ms_ = 0;
};

// The time a sink waits by; tests put a fake in its place so that no test sleeps.
class RetryClock {
public:
    virtual ~RetryClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    // True once `when` has come; false as soon as a stop is requested on `stop`, before or
    // during the sleep.
    [[nodiscard]] virtual bool sleep_until(std::chrono::steady_clock::time_point when,
                                           const std::stop_token& stop) = 0;
};

// This machine's steady clock.
[[nodiscard]] std::unique_ptr<RetryClock> system_retry_clock();

// What a network sink has done so far, for the stats.
struct SinkCounters {
    std::uint64_t lines_sent = 0;
    std::uint64_t bytes_sent = 0;
    // Lines not delivered: cut by a failed write, or in a request that got no answer.
    std::uint64_t lines_lost = 0;
    // Connections made again after one was lost or refused.
    std::uint64_t reconnects = 0;
    // Datagrams the OS would not send, and datagrams cut to max_datagram.
    std::uint64_t send_errors = 0;
    std::uint64_t truncated = 0;
    // HTTP responses by status.
    std::map<unsigned, std::uint64_t> statuses;
};

} // namespace pacely
