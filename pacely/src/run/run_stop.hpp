#pragma once

#include <atomic>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// Tells the replays that the run is ending; set and read from any thread.
class RunStop {
public:
    void request() noexcept { requested_.store(true, std::memory_order_release); }
    [[nodiscard]] bool requested() const noexcept {
        return requested_.load(std::memory_order_acquire);
    }

private:
    std::atomic<bool> requested_{false};
};

// Passes waits on to another waiter until the stop is requested. From then on nothing completes
// at once and a wait first yields to the executor, so a replay in a run of due waits gives its
// thread back to a runtime that is being stopped.
class StoppingWaiter final : public Waiter {
public:
    StoppingWaiter(Waiter& inner, const RunStop& stop) noexcept : inner_(inner), stop_(stop) {}
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    Waiter& inner_;
    const RunStop& stop_;
};

// Passes lines on to another sink until the stop, if any, is requested; after that it writes
// nothing and fails every line with operation_aborted, so a replay starts no line once its run is
// ending.
class StoppingSink final : public LineSink {
public:
    StoppingSink(LineSink& inner, const RunStop* stop) noexcept : inner_(inner), stop_(stop) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] std::string_view name() const noexcept override { return inner_.name(); }

private:
    LineSink& inner_;
    const RunStop* stop_;
};

} // namespace pacely
