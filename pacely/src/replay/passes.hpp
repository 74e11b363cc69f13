#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "input/replay_error.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// One pass of a replay over its input, opened afresh.
using ReplayPass = std::function<boost::asio::awaitable<ReplayResult>()>;

// Runs `pass` `repeat` times, or for 0 without end; between two passes it restarts `waiters`, and
// a zero wait lets the runtime and a stop in. Fails with the first pass that fails.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
repeat_passes(std::uint64_t repeat, WaiterStack& waiters, ReplayPass pass);

} // namespace pacely
