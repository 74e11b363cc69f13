#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace pacely {

inline constexpr std::int64_t ns_per_ms = 1'000'000;

// How long a replay waits: any 64-bit count of milliseconds plus a part of a millisecond, so
// that scaled waits keep their precision.
struct WaitTime {
    std::uint64_t ms = 0;
    // Under one millisecond.
    std::chrono::nanoseconds fraction{0};

    [[nodiscard]] constexpr bool is_zero() const noexcept {
        return ms == 0 && fraction.count() == 0;
    }
    // The fraction is under a millisecond, so the milliseconds decide first.
    friend constexpr auto operator<=>(const WaitTime&, const WaitTime&) = default;
};

// The longest wait there is; what a sum or a quotient beyond it comes to.
inline constexpr WaitTime longest_wait{std::numeric_limits<std::uint64_t>::max(),
                                       std::chrono::nanoseconds(ns_per_ms - 1)};

// About a century, in milliseconds: a deadline further out is never reached, and a clock's
// 64-bit nanoseconds could not hold one much further.
inline constexpr std::uint64_t reachable_ms = 100ULL * 366 * 24 * 3600 * 1000;

// Whether a wait of `time` from now can come to an end on a clock.
[[nodiscard]] constexpr bool is_reachable(WaitTime time) noexcept {
    return time.ms <= reachable_ms;
}

// Adds `time` to `total`; false, with `total` unchanged, when the milliseconds would overflow.
[[nodiscard]] bool add_wait(WaitTime& total, WaitTime time) noexcept;

// `later` - `earlier`; zero when `later` is not after `earlier`.
[[nodiscard]] WaitTime wait_between(WaitTime earlier, WaitTime later) noexcept;

// `time` divided by `speed`, rounded up to a whole nanosecond; longest_wait when the quotient is
// beyond it. Requires a finite `speed` above 0.
[[nodiscard]] WaitTime scaled_wait(WaitTime time, double speed) noexcept;

// The quotient scaled_wait gives, computed in long double for every `speed` (the same
// requirements).
[[nodiscard]] WaitTime long_double_scaled_wait(WaitTime time, double speed) noexcept;

// The quotient scaled_wait gives, computed in integers for a whole `speed` where that is sure to
// equal long_double_scaled_wait's; none otherwise.
[[nodiscard]] std::optional<WaitTime> whole_speed_scaled_wait(WaitTime time, double speed) noexcept;

// `time`, or `longest` when `time` is longer.
[[nodiscard]] WaitTime capped_wait(WaitTime time, WaitTime longest) noexcept;

// `ms` milliseconds, rounded down to a nanosecond; longest_wait beyond it. Requires `ms` >= 0.
[[nodiscard]] WaitTime wait_of_ms(double ms) noexcept;

// `seconds` to the nearest nanosecond, 0 for anything not above 0, longest_wait beyond it.
[[nodiscard]] WaitTime wait_of_seconds(double seconds) noexcept;

// The wait of `ns` nanoseconds.
[[nodiscard]] WaitTime wait_of_ns(std::uint64_t ns) noexcept;

} // namespace pacely
