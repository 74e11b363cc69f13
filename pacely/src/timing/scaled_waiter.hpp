#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "timing/waiter.hpp"

namespace pacely {

// Passes every wait on to another waiter divided by `speed`. It scales the running total of the
// waits rather than each one, so rounding never builds up over a long replay.
class ScaledWaiter final : public Waiter {
public:
    // Throws std::invalid_argument unless `speed` is finite and above 0.
    ScaledWaiter(Waiter& inner, double speed);
    // When the inner waiter takes this wait's scaled step at once.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    // Counts `time` into the totals and gives the inner waiter's step.
    [[nodiscard]] WaitTime advance(WaitTime& asked, WaitTime& waited, WaitTime time) const noexcept;

    Waiter& inner_;
    double speed_;
    // The waits so far as asked for, and that total scaled: what the inner waiter has waited.
    WaitTime asked_;
    WaitTime waited_;
};

} // namespace pacely
