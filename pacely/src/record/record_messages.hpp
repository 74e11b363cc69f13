#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace pacely {

// How long a recording waits, once the command has ended, for processes it left behind to close
// the pipes or terminals; what they write meanwhile is recorded too.
inline constexpr auto record_drain_wait = std::chrono::milliseconds(200);

// Writes "pacely record: ", `line` and LF to standard error; a failed write has nowhere to go.
void record_say(const std::string& line);

// The name quoted, a colon and the OS's text for the error, as a message of pacely record ends.
[[nodiscard]] std::string record_reason(std::string_view name, const boost::system::error_code& e);

// Now on the steady clock in microseconds, rounded to the nearest rather than cut: the clock of a
// recording's events.
[[nodiscard]] std::uint64_t record_clock_us();

} // namespace pacely
