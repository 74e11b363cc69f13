#pragma once

#include <boost/asio/awaitable.hpp>

#include "timing/waiter.hpp"

namespace pacely {

// Passes every wait on to another waiter cut to at most `longest`. What is cut is dropped, not
// carried: whatever follows a cut wait comes that much earlier.
class CappedWaiter final : public Waiter {
public:
    CappedWaiter(Waiter& inner, WaitTime longest) noexcept : inner_(inner), longest_(longest) {}
    // When the inner waiter takes the cut wait at once.
    [[nodiscard]] bool completes_at_once(WaitTime time) noexcept override;
    [[nodiscard]] boost::asio::awaitable<void> wait(WaitTime time) override;

private:
    Waiter& inner_;
    WaitTime longest_;
};

} // namespace pacely
