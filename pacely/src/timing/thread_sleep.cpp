#include "timing/thread_sleep.hpp"

#include <utility>

#include "platform/files.hpp"

namespace pacely {

ThreadSleep::ThreadSleep(std::stop_token stop) : on_stop_(std::move(stop), Wake{this}) {}

void ThreadSleep::Wake::operator()() const noexcept {
    sleep->stopped_.store(1);
    platform::wake_word_sleepers(sleep->stopped_);
}

bool ThreadSleep::sleep_until(std::chrono::steady_clock::time_point deadline) {
    // The sleep may end early (a signal, a spurious wake-up): the deadline and the stop decide.
    for (;;) {
        if (stopped_.load() != 0)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
        platform::sleep_on_word(stopped_, 0, deadline);
    }
}

} // namespace pacely
