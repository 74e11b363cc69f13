#include "output/retry.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pacely {

std::chrono::milliseconds Backoff::next() noexcept {
    if (next_ms_ == 0)
        next_ms_ = std::min(policy_.initial_ms, policy_.max_ms);
    else
        next_ms_ = next_ms_ > policy_.max_ms / 2 ? policy_.max_ms : next_ms_ * 2;
    return std::chrono::milliseconds(next_ms_);
}

namespace {

class SystemRetryClock final : public RetryClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    bool sleep_until(std::chrono::steady_clock::time_point when,
                     const std::stop_token& stop) override {
        // Nothing notifies the condition but the stop, which the wait itself listens for.
        std::unique_lock lock(mutex_);
        (void)woken_.wait_until(lock, stop, when, [] { return false; });
        return !stop.stop_requested();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
};

} // namespace

std::unique_ptr<RetryClock> system_retry_clock() {
    return std::make_unique<SystemRetryClock>();
}

} // namespace pacely
