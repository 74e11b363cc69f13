#include "timing/thread_sleep.hpp"

#include <utility>

namespace pacely {

ThreadSleep::ThreadSleep(std::stop_token stop)
    : stop_(stop), on_stop_(std::move(stop), Wake{this}) {}

void ThreadSleep::Wake::operator()() const noexcept {
    // Taking the lock orders the stop before the sleeper's check or after its wait began, so
    // the wake-up is never lost between the two.
    { const std::lock_guard lock(sleep->mutex_); }
    sleep->woken_.notify_all();
}

bool ThreadSleep::sleep_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // A wait on the steady clock is the OS's wait on the absolute deadline, so a late wake-up
    // never shifts the next one; the predicate sees through spurious and interrupted wake-ups.
    return !woken_.wait_until(lock, deadline, [this] { return stop_.stop_requested(); });
}

} // namespace pacely
