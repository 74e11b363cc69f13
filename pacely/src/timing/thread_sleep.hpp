#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace pacely {

// Sleeps the calling thread to a deadline of the steady clock, for a task alone on its runtime:
// one wait of the OS on the absolute deadline, where the runtime's timers take three calls.
// Only a stop requested on `stop` wakes it early, at once, from any thread.
class ThreadSleep {
public:
    explicit ThreadSleep(std::stop_token stop);
    ThreadSleep(const ThreadSleep&) = delete;
    ThreadSleep& operator=(const ThreadSleep&) = delete;

    // True once `deadline` has come, never before; false as soon as a stop is requested,
    // before or during the sleep.
    [[nodiscard]] bool sleep_until(std::chrono::steady_clock::time_point deadline);

private:
    struct Wake {
        ThreadSleep* sleep;
        void operator()() const noexcept;
    };

    // 1 once the stop came; the sleep waits on it, so a stop between a look and the sleep
    // still ends that sleep.
    std::atomic<std::uint32_t> stopped_{0};
    // Last, so that it is gone before what it wakes.
    std::stop_callback<Wake> on_stop_;
};

} // namespace pacely
