#pragma once

#include <stop_token>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "timing/waiter.hpp"

namespace pacely {

// Passes waits on to another waiter until a stop is requested on `stop`. From then on nothing
// completes at once and a wait first yields to the executor, so a replay in a run of due waits
// gives its thread back to a runtime that is being stopped.
class StoppingWaiter final : public Waiter {
public:
    StoppingWaiter(Waiter& inner, std::stop_token stop) noexcept
        : inner_(inner), stop_(std::move(stop)) {}
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    Waiter& inner_;
    std::stop_token stop_;
};

} // namespace pacely
