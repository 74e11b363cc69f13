#include "replay/passes.hpp"

namespace pacely {

boost::asio::awaitable<ReplayResult> repeat_passes(std::uint64_t repeat, WaiterStack& waiters,
                                                   ReplayPass pass) {
    for (std::uint64_t done = 0; repeat == 0 || done < repeat; ++done) {
        if (done != 0) {
            // Passes over an empty file would otherwise never give the thread back.
            Waiter& waiter = waiters.waiter();
            if (!waiter.completes_at_once(WaitTime{}))
                co_await waiter.wait(WaitTime{});
            waiters.restart();
        }
        if (auto result = co_await pass(); !result)
            co_return result;
    }
    co_return ReplayResult{};
}

} // namespace pacely
