#pragma once

#include <boost/asio/awaitable.hpp>

#include "input/replay_error.hpp"
#include "replay/cast_replay.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// A recording read from standard input as it arrives and played as read_file_cast plays a
// file's, in one pass; its header is read from the first line when it comes. Each "x" played goes
// to `played` if given.
[[nodiscard]] boost::asio::awaitable<CastResult> read_stdin_cast(TaskTiming timing,
                                                                 PlayedStatus* played = nullptr);

} // namespace pacely
