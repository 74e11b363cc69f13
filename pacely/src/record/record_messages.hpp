#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace pacely {

// How long a recording waits, once the command has ended, for processes it left behind to close
// the pipes or terminals; what they write meanwhile is recorded too.
inline constexpr auto record_drain_wait = std::chrono::milliseconds(200);

// Counts the streams whose readers are still draining them, so that the end of the command can
// wait for them, up to record_drain_wait. Each reader calls done() once, from its own thread.
class DrainCount {
public:
    explicit DrainCount(int streams) noexcept : reading_(streams) {}

    void done() {
        const std::lock_guard lock(mutex_);
        --reading_;
        changed_.notify_all();
    }

    // Returns once every stream is drained or record_drain_wait has passed: a process the command
    // left running may hold them open for as long as it likes.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, record_drain_wait, [&] { return reading_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reading_;
};

// Writes "pacely record: ", `line` and LF to standard error; a failed write has nowhere to go.
void record_say(const std::string& line);

// The name quoted, a colon and the OS's text for the error, as a message of pacely record ends.
[[nodiscard]] std::string record_reason(std::string_view name, const boost::system::error_code& e);

// Now on the steady clock in microseconds, rounded to the nearest rather than cut: the clock of a
// recording's events.
[[nodiscard]] std::uint64_t record_clock_us();

} // namespace pacely
